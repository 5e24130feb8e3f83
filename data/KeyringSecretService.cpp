// SPDX-License-Identifier: GPL-3.0-or-later
// The Secret Service client: open a plain session, search by attributes, read or create an item.
#include "data/Keyring.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

namespace {

// Looks up and stores passwords through blocking calls on the session bus. Both operations take
// the same course: see that the service can be reached, register the D-Bus types, find the item or
// the collection, open a session, pass the secret under it and close the session. A step that
// fails on the way ends in nullopt or false, and a prompt the service returns is not followed.
// Nothing is kept between calls but the type registration.
const QString service = QStringLiteral("org.freedesktop.secrets");
const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString itemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString collectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");

using Attributes = QMap<QString, QString>;

// The members stand in the order of the Secret Service's own structure, an object path, two byte
// arrays and a string; D-Bus matches them by position, so both operators below must keep that
// order.
struct Secret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

} // namespace

Q_DECLARE_METATYPE(Secret)

namespace {

QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

// Has to run before a Secret or Attributes is put into a message: QtDBus can't marshal a custom
// type it has no registration for. The static makes the work happen once, on the first call.
void registerTypes()
{
    static const bool registered = [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    (void)registered;
}

// Shared by lookup and store, so that an item is searched for under exactly the attributes it was
// stored with. Changing a key or a value here would leave the items stored earlier unfound.
Attributes attributesOf(const std::string& url, const std::string& user)
{
    return {{QStringLiteral("application"), QStringLiteral("pennadex")},
            {QStringLiteral("url"), QString::fromStdString(url)},
            {QStringLiteral("user"), QString::fromStdString(user)}};
}

// Blocks the calling thread for up to 10 seconds. A failure or a timeout comes back as a message
// of another type than ReplyMessage, so callers check the type, then the number of arguments,
// before they read one.
QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& args)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(args);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 10'000);
}

// A plain session, or an empty path.
QDBusObjectPath openSession()
{
    const QDBusMessage reply = call(servicePath,
                                    serviceInterface,
                                    QStringLiteral("OpenSession"),
                                    {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    // The reply holds the algorithm's output and then the session's path, hence index 1.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return {};
    return reply.arguments().at(1).value<QDBusObjectPath>();
}

void closeSession(const QDBusObjectPath& session)
{
    call(session.path(), QStringLiteral("org.freedesktop.Secret.Session"), QStringLiteral("Close"), {});
}

// An array of paths may arrive still marshalled, as a QDBusArgument, or already converted to a
// list; both forms are read.
QList<QDBusObjectPath> paths(const QVariant& value)
{
    QList<QDBusObjectPath> list;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> list;
    else
        list = value.value<QList<QDBusObjectPath>>();
    return list;
}

// A path that names an object ("/" names none).
bool isSet(const QDBusObjectPath& path)
{
    return !path.path().isEmpty() && path.path() != u"/";
}

} // namespace

namespace Keyring {

// Asks the bus alone, first whether the name has an owner now and then whether it could be
// started, so the question itself does not start the service.
bool available()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(service);
    if (registered.isValid() && registered.value())
        return true;
    // A service started on demand answers the first call.
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(service);
}

std::optional<std::string> lookup(const std::string& url, const std::string& user)
{
    if (!available())
        return std::nullopt;
    registerTypes();
    const QDBusMessage found = call(
        servicePath, serviceInterface, QStringLiteral("SearchItems"), {QVariant::fromValue(attributesOf(url, user))});
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2)
        return std::nullopt;
    // SearchItems answers with two lists, the unlocked items and the locked ones; only the first
    // is read. When several items match, the first of them is used.
    const QList<QDBusObjectPath> unlocked = paths(found.arguments().at(0));
    if (unlocked.isEmpty())
        return std::nullopt; // none, or only locked ones: unlocking would ask the user in the keyring's own window
    const QDBusObjectPath session = openSession();
    if (session.path().isEmpty())
        return std::nullopt;
    const QDBusMessage reply
        = call(unlocked.front().path(), itemInterface, QStringLiteral("GetSecret"), {QVariant::fromValue(session)});
    // Closed before the reply is checked, so that a failed GetSecret leaves no session open
    // either.
    closeSession(session);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1)
        return std::nullopt;
    Secret secret;
    reply.arguments().at(0).value<QDBusArgument>() >> secret;
    // The bytes are returned as they came; the content type is not looked at.
    return secret.value.toStdString();
}

bool store(const std::string& url, const std::string& user, const std::string& password)
{
    if (!available())
        return false;
    registerTypes();
    const QDBusMessage alias
        = call(servicePath, serviceInterface, QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    if (alias.type() != QDBusMessage::ReplyMessage || alias.arguments().size() != 1)
        return false;
    // ReadAlias answers "/" when no collection bears the alias, which is why isSet is asked and
    // not just whether the path is empty.
    const QDBusObjectPath collection = alias.arguments().at(0).value<QDBusObjectPath>();
    if (!isSet(collection))
        return false; // no default collection: making one would ask the user
    const QDBusObjectPath session = openSession();
    if (session.path().isEmpty())
        return false;
    QVariantMap properties;
    properties.insert(
        QStringLiteral("org.freedesktop.Secret.Item.Label"),
        QStringLiteral("Pennadex: %1 (%2)").arg(QString::fromStdString(user), QString::fromStdString(url)));
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"),
                      QVariant::fromValue(attributesOf(url, user)));
    const Secret secret{session, {}, QByteArray::fromStdString(password), QStringLiteral("text/plain; charset=utf8")};
    // The final true asks the service to replace an item with the same attributes, so storing a
    // new password for the same user and address does not add a second item.
    const QDBusMessage reply = call(collection.path(),
                                    collectionInterface,
                                    QStringLiteral("CreateItem"),
                                    {properties, QVariant::fromValue(secret), true});
    closeSession(session);
    // Two paths come back, the item's and a prompt's. A reply without an error is therefore not
    // yet success: the second path decides.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return false;
    // A prompt means a locked collection; the item was not made.
    return !isSet(reply.arguments().at(1).value<QDBusObjectPath>());
}

} // namespace Keyring
