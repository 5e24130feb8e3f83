// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing the synchronisation state. It is read on every synchronisation, so it is laid out to be read
// fast rather than by people: a header, then every entry's strings, then the card texts one after another, which are
// read only when a card text is asked for. Numbers are 32-bit little-endian; a string is its length and its bytes:
//
//   "PNDXSYNC" version field-count head-length (the bytes before the card texts)
//   account user addressbook token table-digest flags left-alone-count left-alone-count x (href etag) entry-count
//   entry-count x (href etag uid field-count x field card-length)
//   the card texts, in the entries' order, and nothing after them
//
// Version 2 had neither the flags nor the cards left alone; it is read as well, as are the JSON states the first
// releases wrote. The next synchronisation writes them in this layout.
#include "contacts/sync/State.h"
#include "contacts/sync/Error.h"

#include "paradox/Error.h"
#include "paradox/File.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>

#include <algorithm>
#include <cstdint>

namespace contactsync {

namespace {

constexpr std::string_view magic = "PNDXSYNC";
constexpr std::uint32_t formatVersion = 3;
constexpr std::uint32_t olderVersion = 2; // without the flags and the cards left alone
constexpr std::uint32_t withoutSyncCollectionFlag = 1;
constexpr std::size_t prologue = 20; // magic, version, field count, head length

std::string displayPath(const std::filesystem::path& path)
{
    return path.string();
}

// Thrown by Reader when the bytes end early or hold something no state holds; loadState() names the file.
struct Damaged
{
};

class Reader
{
public:
    explicit Reader(std::string_view bytes)
        : m_bytes(bytes)
    { }
    std::uint32_t number()
    {
        need(4);
        const auto* at = reinterpret_cast<const unsigned char*>(m_bytes.data() + m_at);
        m_at += 4;
        return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16
            | std::uint32_t(at[3]) << 24;
    }
    std::string text()
    {
        const std::size_t size = number();
        need(size);
        std::string out(m_bytes.data() + m_at, size);
        m_at += size;
        return out;
    }
    std::string_view raw(std::size_t size)
    {
        need(size);
        const std::string_view out(m_bytes.data() + m_at, size);
        m_at += size;
        return out;
    }
    std::size_t at() const { return m_at; }
    std::size_t left() const { return m_bytes.size() - m_at; }

private:
    void need(std::size_t size) const
    {
        if (size > left())
            throw Damaged();
    }
    std::string_view m_bytes;
    std::size_t m_at = 0;
};

void putNumber(std::string& out, std::size_t value)
{
    if (value > UINT32_MAX)
        throw SyncError("The synchronisation state is too large to be written.");
    const char bytes[4] = {char(value & 0xFF), char(value >> 8 & 0xFF), char(value >> 16 & 0xFF), char(value >> 24)};
    out.append(bytes, 4);
}

void putText(std::string& out, std::string_view text)
{
    putNumber(out, text.size());
    out.append(text);
}

std::string cannotRead(const std::filesystem::path& path, const QFile& file)
{
    return "Cannot read the synchronisation state " + displayPath(path) + ": " + file.errorString().toStdString() + ".";
}

std::string damaged(const std::filesystem::path& path)
{
    return "The synchronisation state " + displayPath(path)
        + " is damaged or of another version; move it away to synchronise from scratch (contacts equal on both sides "
          "are paired again).";
}

// A state in the first releases' layout: one JSON object, {"version": 1, "account", "user", "addressbook", "token",
// "cards": [{"href", "etag", "uid", "fields": [seven strings], "card"}]}.
State jsonState(const std::filesystem::path& path, QFile& file)
{
    if (!file.seek(0))
        throw SyncError(cannotRead(path, file));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFile::NoError)
        throw SyncError(cannotRead(path, file));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    const QJsonObject root = document.object();
    if (error.error != QJsonParseError::NoError || !document.isObject() || root.value("version").toInt() != 1)
        throw Damaged();
    const auto text = [](const QJsonValue& value) {
        if (!value.isString())
            throw Damaged();
        return value.toString().toStdString();
    };
    State state;
    state.accountUrl = text(root.value("account"));
    state.user = text(root.value("user"));
    state.bookUrl = text(root.value("addressbook"));
    state.token = text(root.value("token"));
    if (!root.value("cards").isArray())
        throw Damaged();
    for (const QJsonValue& value : root.value("cards").toArray()) {
        const QJsonObject card = value.toObject();
        const QJsonArray fields = card.value("fields").toArray();
        if (fields.size() != contacts::ContactFieldCount)
            throw Damaged();
        Entry& entry = state.entries.emplace_back();
        entry.href = text(card.value("href"));
        entry.etag = text(card.value("etag"));
        entry.uid = text(card.value("uid"));
        for (int i = 0; i < contacts::ContactFieldCount; ++i)
            entry.fields[std::size_t(i)] = text(fields[i]);
        entry.card = CardText(text(card.value("card")));
    }
    return state;
}

} // namespace

// The card texts of one state file, or one text made here. The file stays open (the same file even when a new
// state is renamed over it) until the texts are read.
class CardTexts
{
public:
    explicit CardTexts(std::string text)
        : m_bytes(std::move(text))
    { }
    CardTexts(std::unique_ptr<QFile> file, std::filesystem::path path, qint64 start, std::size_t size)
        : m_file(std::move(file))
        , m_path(std::move(path))
        , m_start(start)
        , m_size(size)
    { }

    std::string_view bytes()
    {
        if (m_file) {
            std::string bytes(m_size, '\0');
            if (!m_file->seek(m_start) || m_file->read(bytes.data(), qint64(m_size)) != qint64(m_size))
                throw SyncError(m_file->error() == QFile::NoError ? damaged(m_path) : cannotRead(m_path, *m_file));
            m_bytes = std::move(bytes);
            m_file.reset();
        }
        return m_bytes;
    }

private:
    std::unique_ptr<QFile> m_file;
    std::filesystem::path m_path;
    qint64 m_start = 0;
    std::size_t m_size = 0;
    std::string m_bytes;
};

CardText::CardText(std::string text)
    : m_size(text.size())
{
    if (m_size > 0)
        m_texts = std::make_shared<CardTexts>(std::move(text));
}

CardText::CardText(std::shared_ptr<CardTexts> texts, std::size_t offset, std::size_t size)
    : m_texts(size == 0 ? nullptr : std::move(texts))
    , m_offset(m_texts ? offset : 0)
    , m_size(m_texts ? size : 0)
{ }

std::string_view CardText::view() const
{
    return m_texts ? m_texts->bytes().substr(m_offset, m_size) : std::string_view();
}

std::filesystem::path statePath(const std::filesystem::path& table)
{
    std::filesystem::path path = table;
    path.replace_extension(".sync");
    return path;
}

std::optional<State> loadState(const std::filesystem::path& table, StateParts parts)
{
    const std::filesystem::path path = statePath(table);
    auto file = std::make_unique<QFile>(QString::fromStdString(path.string()));
    if (!file->exists())
        return std::nullopt;
    if (!file->open(QIODevice::ReadOnly))
        throw SyncError(cannotRead(path, *file));
    const qint64 fileSize = file->size();
    const auto readHead = [&](std::size_t size) {
        // Not a std::string: its bytes would be cleared first, only to be overwritten.
        auto bytes = std::make_unique_for_overwrite<char[]>(size);
        const qint64 got = file->read(bytes.get(), qint64(size));
        if (got < 0)
            throw SyncError(cannotRead(path, *file));
        if (got != qint64(size))
            throw SyncError(damaged(path));
        return bytes;
    };
    State state;
    try {
        if (fileSize > 0 && file->peek(1) == "{")
            return jsonState(path, *file);
        const auto start = readHead(prologue);
        Reader in(std::string_view(start.get(), prologue));
        if (in.raw(magic.size()) != magic)
            throw Damaged();
        const std::uint32_t version = in.number();
        if ((version != formatVersion && version != olderVersion)
            || in.number() != std::uint32_t(contacts::ContactFieldCount))
            throw Damaged();
        const std::size_t headSize = in.number();
        if (headSize < prologue || qint64(headSize) > fileSize)
            throw Damaged();
        // The head is mapped rather than copied when it can be: a copy is as many fresh pages as the file has.
        QFile& source = *file;
        const std::size_t rest = headSize - prologue;
        uchar* const mapped = rest > 0 ? source.map(qint64(prologue), qint64(rest)) : nullptr;
        std::unique_ptr<char[]> copied;
        if (!mapped)
            copied = readHead(rest);
        in = Reader(std::string_view(mapped ? reinterpret_cast<const char*>(mapped) : copied.get(), rest));
        state.accountUrl = in.text();
        state.user = in.text();
        state.bookUrl = in.text();
        state.token = in.text();
        state.tableDigest = in.text();
        if (version == formatVersion) {
            state.withoutSyncCollection = (in.number() & withoutSyncCollectionFlag) != 0;
            const std::uint32_t leftAlone = in.number();
            // Each takes at least 8 bytes: a count no file of this size holds is damage, not an allocation.
            if (leftAlone > in.left() / 8)
                throw Damaged();
            state.leftAlone.reserve(leftAlone);
            for (std::uint32_t i = 0; i < leftAlone; ++i) {
                LeftAlone& card = state.leftAlone.emplace_back();
                card.href = in.text();
                card.etag = in.text();
            }
        }
        if (parts == StateParts::Head) {
            if (mapped)
                source.unmap(mapped);
            return state;
        }
        const std::uint32_t count = in.number();
        // Each entry takes at least 44 bytes: a count no file of this size holds is damage, not an allocation.
        if (count > in.left() / 44)
            throw Damaged();
        const std::size_t textsSize = std::size_t(fileSize) - headSize;
        auto texts = std::make_shared<CardTexts>(std::move(file), path, qint64(headSize), textsSize);
        state.entries.reserve(count);
        std::size_t offset = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            Entry& entry = state.entries.emplace_back();
            entry.href = in.text();
            entry.etag = in.text();
            entry.uid = in.text();
            for (std::string& field : entry.fields)
                field = in.text();
            const std::size_t size = in.number();
            if (size > textsSize - offset)
                throw Damaged();
            entry.card = CardText(texts, offset, size);
            offset += size;
        }
        if (in.left() != 0 || offset != textsSize)
            throw Damaged();
        if (mapped)
            source.unmap(mapped);
    } catch (const Damaged&) {
        throw SyncError(damaged(path));
    }
    return state;
}

void saveState(const std::filesystem::path& table, const State& state)
{
    std::string bytes(magic);
    putNumber(bytes, formatVersion);
    putNumber(bytes, contacts::ContactFieldCount);
    putNumber(bytes, 0); // the head's length, filled in below
    putText(bytes, state.accountUrl);
    putText(bytes, state.user);
    putText(bytes, state.bookUrl);
    putText(bytes, state.token);
    putText(bytes, state.tableDigest);
    putNumber(bytes, state.withoutSyncCollection ? withoutSyncCollectionFlag : 0);
    putNumber(bytes, state.leftAlone.size());
    for (const LeftAlone& card : state.leftAlone) {
        putText(bytes, card.href);
        putText(bytes, card.etag);
    }
    putNumber(bytes, state.entries.size());
    for (const Entry& entry : state.entries) {
        putText(bytes, entry.href);
        putText(bytes, entry.etag);
        putText(bytes, entry.uid);
        for (const std::string& field : entry.fields)
            putText(bytes, field);
        putNumber(bytes, entry.card.view().size());
    }
    std::string length;
    putNumber(length, bytes.size());
    bytes.replace(prologue - 4, 4, length);
    for (const Entry& entry : state.entries)
        bytes.append(entry.card.view());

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
            file->writeAt(0, bytes.data(), bytes.size());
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
