// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of a window definition that a Designer file states as dynamic properties of the form.
#include "forms/FormDefinition.h"

#include "controls/Components.h"

#include <QEvent>
#include <QFont>
#include <QMetaProperty>
#include <QVariant>
#include <QWidget>

#include <optional>

namespace {

// The faces the windows ask for come from another desktop; where they are missing, these keep the look: a plain
// sans for the dialog face, a shaded display serif for the title, a calligraphic script for the credit.
void registerFontFallbacks()
{
    static const bool registered = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
        QFont::insertSubstitutions(QStringLiteral("Vineta BT"),
                                   {QStringLiteral("URW Bookman"), QStringLiteral("DejaVu Serif")});
        QFont::insertSubstitutions(QStringLiteral("ScriptC"), {QStringLiteral("Z003"), QStringLiteral("DejaVu Serif")});
        return true;
    }();
    Q_UNUSED(registered);
}

QFont toPixels(QFont font, int pixelsPerInch)
{
    if (font.pointSizeF() > 0)
        font.setPixelSize(qRound(font.pointSizeF() * pixelsPerInch / 72.0));
    return font;
}

void scaleFonts(QWidget* widget, int pixelsPerInch, bool isForm)
{
    if (isForm || widget->testAttribute(Qt::WA_SetFont))
        widget->setFont(toPixels(widget->font(), pixelsPerInch));
    const QMetaObject* meta = widget->metaObject();
    for (int i = QWidget::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.metaType().id() == QMetaType::QFont && property.isWritable())
            property.write(widget, toPixels(property.read(widget).value<QFont>(), pixelsPerInch));
    }
}

// Holds a top-level form at its designed position and the outer size asked for. The frame's size is known only once
// the window is on screen, and on some desktops only a little later, when the window manager has framed it; until
// then place and size are taken again each time the frame turns out different from the one they were computed with.
class Placement : public QObject
{
public:
    explicit Placement(QWidget* form)
        : QObject(form)
        , m_form(form)
    {
        setObjectName(QStringLiteral("Placement"));
    }

    static Placement* of(QWidget* form)
    {
        if (auto* placement = form->findChild<QObject*>(QStringLiteral("Placement"), Qt::FindDirectChildrenOnly))
            return static_cast<Placement*>(placement);
        return new Placement(form);
    }

    void setPosition(const QPoint& position)
    {
        m_position = position;
        apply();
    }
    void setWidth(int width)
    {
        refresh();
        m_size->setWidth(width);
        apply();
    }
    void setHeight(int height)
    {
        refresh();
        m_size->setHeight(height);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The frame may become known with no move or resize of the client: it is known by the time the window is
        // painted or activated.
        const QEvent::Type type = event->type();
        if (watched == m_form
            && (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize || type == QEvent::Paint
                || type == QEvent::WindowActivate)
            && frame() != m_frame)
            apply();
        return false;
    }

private:
    QSize frame() const { return m_form->frameGeometry().size() - m_form->size(); }

    // The outer size to start from: once the frame is known, the size the user left the window at.
    void refresh()
    {
        if (!m_size || !m_frame.isNull())
            m_size = m_form->frameGeometry().size();
    }

    void apply()
    {
        m_frame = frame();
        if (m_size)
            m_form->resize(*m_size - m_frame);
        if (m_position)
            m_form->move(*m_position);
        // A frame that has a size is the final one: from now on the user places and sizes the window.
        if (!m_frame.isNull()) {
            m_form->removeEventFilter(this);
            m_position.reset();
        } else {
            m_form->installEventFilter(this);
        }
    }

    QWidget* m_form;
    std::optional<QPoint> m_position;
    std::optional<QSize> m_size;
    QSize m_frame;
};

} // namespace

void ApplyFormDefinition(QWidget* form)
{
    registerFontFallbacks();

    const QVariant pixelsPerInch = form->property("PixelsPerInch");
    if (pixelsPerInch.isValid()) {
        scaleFonts(form, pixelsPerInch.toInt(), true);
        for (QWidget* child : form->findChildren<QWidget*>())
            scaleFonts(child, pixelsPerInch.toInt(), false);
    }
    for (QWidget* child : form->findChildren<QWidget*>()) {
        if (child->property("AutoSize").toBool())
            child->adjustSize();
    }

    const QVariant outerSize = form->property("OuterSize");
    if (outerSize.isValid()) {
        SetOuterHeight(form, outerSize.toSize().height());
        SetOuterWidth(form, outerSize.toSize().width());
    }
    const QVariant left = form->property("Left");
    const QVariant top = form->property("Top");
    if (left.isValid() && top.isValid())
        Placement::of(form)->setPosition(QPoint(left.toInt(), top.toInt()));

    ApplyComponentSettings(form);
}

void SetOuterHeight(QWidget* form, int height)
{
    Placement::of(form)->setHeight(height);
}

void SetOuterWidth(QWidget* form, int width)
{
    Placement::of(form)->setWidth(width);
}
