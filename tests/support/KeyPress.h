// SPDX-License-Identifier: GPL-3.0-or-later
// Typing into the focused widget from a short text of key names, for tests of the grid and the windows.
#ifndef PENNADEX_TESTS_SUPPORT_KEYPRESS_H
#define PENNADEX_TESTS_SUPPORT_KEYPRESS_H

#include <QApplication>
#include <QHash>
#include <QTest>
#include <QWidget>

// Presses KEYS, space-separated: key names with optional "C-" (Ctrl) and "S-" (Shift), or 'text to type.
inline void press(const QString& keys)
{
    static const QHash<QString, Qt::Key> names = {
        {"Up", Qt::Key_Up},
        {"Down", Qt::Key_Down},
        {"Left", Qt::Key_Left},
        {"Right", Qt::Key_Right},
        {"Home", Qt::Key_Home},
        {"End", Qt::Key_End},
        {"PgUp", Qt::Key_PageUp},
        {"PgDn", Qt::Key_PageDown},
        {"Tab", Qt::Key_Tab},
        {"Esc", Qt::Key_Escape},
        {"Enter", Qt::Key_Return},
        {"F2", Qt::Key_F2},
        {"Ins", Qt::Key_Insert},
        {"Del", Qt::Key_Delete},
        {"Bksp", Qt::Key_Backspace},
    };
    for (QString token : keys.split(u' ', Qt::SkipEmptyParts)) {
        QWidget* target = QApplication::focusWidget();
        QVERIFY2(target, qPrintable(token));
        if (token.startsWith(u'\'')) {
            for (const QChar ch : token.mid(1)) {
                // keyClicks takes Latin-1 only; other characters arrive as a key with its text, as an input method
                // sends them.
                if (ch.unicode() < 0x80)
                    QTest::keyClick(target, ch.toLatin1());
                else
                    QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            }
            continue;
        }
        Qt::KeyboardModifiers modifiers;
        if (token.startsWith(QLatin1String("C-"))) {
            modifiers |= Qt::ControlModifier;
            token = token.mid(2);
        }
        if (token.startsWith(QLatin1String("S-"))) {
            modifiers |= Qt::ShiftModifier;
            token = token.mid(2);
        }
        QVERIFY2(names.contains(token), qPrintable(token));
        Qt::Key key = names.value(token);
        if (key == Qt::Key_Tab && modifiers & Qt::ShiftModifier)
            key = Qt::Key_Backtab;
        QTest::keyClick(target, key, modifiers);
    }
}

#endif
