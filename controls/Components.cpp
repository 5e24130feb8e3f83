// SPDX-License-Identifier: GPL-3.0-or-later
// Applies the window definition's settings of non-visual components through their properties.
#include "controls/Components.h"

#include <QMetaEnum>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QWidget>

#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// The form matches its own name first; otherwise the search goes through all its descendants, not
// just direct children. It never returns null, so callers use the result unchecked.
QObject* findComponent(QWidget* form, const QString& name)
{
    if (form->objectName() == name)
        return form;
    QObject* component = form->findChild<QObject*>(name);
    if (!component)
        fail(QStringLiteral("%1: component '%2' not found").arg(form->objectName(), name));
    return component;
}

// Converts the window definition's VALUE to the type of PROPERTY.
QVariant convert(QWidget* form, const QMetaProperty& property, const QVariant& value, const QString& setting)
{
    const QMetaType type = property.metaType();
    // The value names a component, and an empty name yields a null pointer, which clears the
    // property. The class check needs the meta-object of the pointer's class and is skipped when
    // the type carries none.
    if (type.flags().testFlag(QMetaType::PointerToQObject)) {
        const QString name = value.toString();
        QObject* target = name.isEmpty() ? nullptr : findComponent(form, name);
        if (target && type.metaObject() && !target->metaObject()->inherits(type.metaObject()))
            fail(QStringLiteral("%1: '%2' cannot be assigned to %3").arg(form->objectName(), name, setting));
        // The variant is built from the address of the pointer, so it holds the property's exact
        // pointer type even when the target is null.
        return QVariant(type, &target);
    }
    if (property.isEnumType() && value.metaType().id() == QMetaType::QString) {
        const QMetaEnum enumerator = property.enumerator();
        // Flags may be written "a|b", "a, b" or as a set "[a, b]".
        QString keys = value.toString();
        // For example, "[a, b]" becomes "a|b", the separator keysToValue expects.
        keys.remove(u'[').remove(u']').replace(u',', u'|').remove(u' ');
        bool ok = true;
        int number = 0;
        // An empty set means no flags, so it skips the key lookup. An enum that is not a flag has
        // no such case: an empty key is an error.
        if (enumerator.isFlag())
            number = keys.isEmpty() ? 0 : enumerator.keysToValue(keys.toLatin1().constData(), &ok);
        else
            number = enumerator.keyToValue(keys.toLatin1().constData(), &ok);
        if (!ok)
            fail(QStringLiteral("%1: '%2' is not a value of %3").arg(form->objectName(), value.toString(), setting));
        QVariant converted(number);
        if (converted.convert(type))
            return converted;
        // QMetaProperty::write also accepts a plain integer for an enum property.
        return QVariant(number);
    }
    QVariant converted = value;
    if (!converted.convert(type))
        fail(QStringLiteral("%1: '%2' is not a value of %3").arg(form->objectName(), value.toString(), setting));
    return converted;
}

} // namespace

// Settings are applied one at a time with no rollback: when one throws, those before it stay in
// force.
void ApplyComponentSettings(QWidget* form)
{
    const QList<QByteArray> names = form->dynamicPropertyNames();
    for (const QByteArray& setting : names) {
        const qsizetype dot = setting.indexOf('.');
        // Names without a dot, such as "Visible", or with nothing before or after it are ordinary
        // dynamic properties and are left alone.
        if (dot <= 0 || dot == setting.size() - 1)
            continue;
        const QString componentName = QString::fromUtf8(setting.left(dot));
        const QByteArray propertyName = setting.mid(dot + 1);
        QObject* component = findComponent(form, componentName);
        const QMetaObject* meta = component->metaObject();
        // Looking the property up makes a misspelt name an error; QObject::setProperty would
        // quietly add a dynamic property instead.
        const int index = meta->indexOfProperty(propertyName.constData());
        if (index < 0)
            fail(QStringLiteral("%1: %2 has no property %3")
                     .arg(form->objectName(), componentName, QString::fromUtf8(propertyName)));
        const QMetaProperty property = meta->property(index);
        const QString settingName = QString::fromUtf8(setting);
        if (!property.write(component, convert(form, property, form->property(setting.constData()), settingName)))
            fail(QStringLiteral("%1: cannot set %2").arg(form->objectName(), settingName));
    }
}
