// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing the synchronisation state as JSON.
#include "contacts/sync/State.h"
#include "contacts/sync/Error.h"

#include "paradox/Error.h"
#include "paradox/File.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

namespace contactsync {

namespace {

constexpr int formatVersion = 1;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string s(const QJsonValue& value)
{
    return value.toString().toStdString();
}

std::string displayPath(const std::filesystem::path& path)
{
    return path.string();
}

} // namespace

std::filesystem::path statePath(const std::filesystem::path& table)
{
    std::filesystem::path path = table;
    path.replace_extension(".sync");
    return path;
}

std::optional<State> loadState(const std::filesystem::path& table)
{
    const std::filesystem::path path = statePath(table);
    QFile file(QString::fromStdString(path.string()));
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw SyncError("Cannot read the synchronisation state " + displayPath(path) + ": "
                        + file.errorString().toStdString() + ".");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonObject root = document.object();
    if (error.error != QJsonParseError::NoError || !document.isObject()
        || root.value("version").toInt() != formatVersion)
        throw SyncError("The synchronisation state " + displayPath(path)
                        + " is damaged or of another version; move it away to synchronise from scratch (contacts "
                          "equal on both sides are paired again).");
    State state;
    state.accountUrl = s(root.value("account"));
    state.user = s(root.value("user"));
    state.bookUrl = s(root.value("addressbook"));
    state.token = s(root.value("token"));
    for (const QJsonValue& value : root.value("cards").toArray()) {
        const QJsonObject card = value.toObject();
        Entry entry;
        entry.href = s(card.value("href"));
        entry.etag = s(card.value("etag"));
        entry.uid = s(card.value("uid"));
        const QJsonArray fields = card.value("fields").toArray();
        for (int i = 0; i < contacts::ContactFieldCount && i < fields.size(); ++i)
            entry.fields[std::size_t(i)] = s(fields[i]);
        entry.card = s(card.value("card"));
        state.entries.push_back(std::move(entry));
    }
    return state;
}

void saveState(const std::filesystem::path& table, const State& state)
{
    QJsonObject root;
    root.insert("version", formatVersion);
    root.insert("account", q(state.accountUrl));
    root.insert("user", q(state.user));
    root.insert("addressbook", q(state.bookUrl));
    root.insert("token", q(state.token));
    QJsonArray cards;
    for (const Entry& entry : state.entries) {
        QJsonObject card;
        card.insert("href", q(entry.href));
        card.insert("etag", q(entry.etag));
        card.insert("uid", q(entry.uid));
        QJsonArray fields;
        for (const std::string& field : entry.fields)
            fields.append(q(field));
        card.insert("fields", fields);
        card.insert("card", q(entry.card));
        cards.append(card);
    }
    root.insert("cards", cards);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);

    // Through the engine's file system, as the engine writes its own files: a crash leaves the old state or the new
    // one, never a mixture.
    const std::filesystem::path path = statePath(table);
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    paradox::FileSystem& files = paradox::FileSystem::byDefault();
    try {
        {
            const std::unique_ptr<paradox::File> file
                = paradox::openFile(files, temporary, paradox::File::Mode::Replace);
            file->writeAt(0, bytes.constData(), std::size_t(bytes.size()));
            file->sync();
        }
        files.rename(temporary, path);
        files.syncDirectory(paradox::folderOf(path));
    } catch (const paradox::Error& e) {
        files.remove(temporary);
        throw SyncError("Cannot write the synchronisation state " + displayPath(path) + ": " + e.what());
    }
}

} // namespace contactsync
