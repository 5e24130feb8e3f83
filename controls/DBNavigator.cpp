// SPDX-License-Identifier: GPL-3.0-or-later
// The navigator bar: buttons, their enabling rules, their widths and the auto-repeat of Prior and Next.
#include "controls/DBNavigator.h"

#include "controls/Application.h"
#include "controls/Dialogs.h"
#include "dataset/DataSource.h"
#include "dataset/Table.h"

#include <QMetaEnum>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

namespace {

// Accessible names of the buttons, in the order of TNavigateBtn.
constexpr const char* accessibleNames[TDBNavigator::ButtonCount] = {
    "Primo",
    "Precedente",
    "Successivo",
    "Ultimo",
    "Inserisci",
    "Elimina",
    "Modifica",
    "Registra",
    "Annulla",
    "Aggiorna",
};

// Draws the picture of a button: simple shapes in the text colour, 12 x 12 pixels.
QIcon glyph(TDBNavigator::TNavigateBtn which, const QColor& colour)
{
    // The shapes below are laid out by hand for this size, and many coordinates (10, 9, 5) are
    // literals, so changing it alone would distort the pictures.
    constexpr int size = 12;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // The order of the arguments sets the direction: a tip left of the base points left, as in
    // triangle(3, 9) for Prior, and a tip right of it points right, as in triangle(9, 3) for Next.
    auto triangle = [&](qreal tipX, qreal baseX) {
        QPainterPath path;
        path.moveTo(baseX, 1);
        path.lineTo(tipX, size / 2.0);
        path.lineTo(baseX, size - 1);
        path.closeSubpath();
        painter.drawPath(path);
    };
    switch (which) {
    case TDBNavigator::nbFirst:
        painter.drawRect(QRectF(2, 1, 2, size - 2));
        triangle(4, 10);
        break;
    case TDBNavigator::nbPrior:
        triangle(3, 9);
        break;
    case TDBNavigator::nbNext:
        triangle(9, 3);
        break;
    case TDBNavigator::nbLast:
        triangle(8, 2);
        painter.drawRect(QRectF(8, 1, 2, size - 2));
        break;
    case TDBNavigator::nbInsert:
        painter.drawRect(QRectF(5, 1, 2, size - 2));
        painter.drawRect(QRectF(1, 5, size - 2, 2));
        break;
    case TDBNavigator::nbDelete:
        painter.drawRect(QRectF(1, 5, size - 2, 2));
        break;
    case TDBNavigator::nbEdit: {
        QPainterPath path;
        path.moveTo(size / 2.0, 1);
        path.lineTo(size - 1, size - 3);
        path.lineTo(1, size - 3);
        path.closeSubpath();
        painter.drawPath(path);
        break;
    }
    case TDBNavigator::nbPost: {
        painter.setPen(QPen(colour, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(QPolygonF({QPointF(1.5, 6), QPointF(4.5, 9.5), QPointF(10.5, 2)}));
        break;
    }
    case TDBNavigator::nbCancel:
        painter.setPen(QPen(colour, 2));
        painter.drawLine(QPointF(2, 2), QPointF(10, 10));
        painter.drawLine(QPointF(10, 2), QPointF(2, 10));
        break;
    case TDBNavigator::nbRefresh: {
        painter.setPen(QPen(colour, 1.6));
        painter.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock: the
        // arc starts at 60 degrees, spans 280 and ends at 340, which leaves a gap of 80 degrees on
        // the right for the arrowhead.
        painter.drawArc(QRectF(2, 2, 8, 8), 60 * 16, 280 * 16);
        // Back to fill only, or the arrowhead would get an outline and look swollen at this size.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPolygon(QPolygonF({QPointF(6, 0), QPointF(10, 2.5), QPointF(6, 5)}));
        break;
    }
    }
    // The painter has to let go of the pixmap before the icon takes a copy of it.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

TDBNavigator::TDBNavigator(QWidget* parent)
    : QWidget(parent)
{
    // Worked with the mouse only: the keyboard focus stays where it is (in the grid).
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(ButtonCount * MinButtonWidth, MinHeight);
    const QMetaEnum names = QMetaEnum::fromType<TNavigateBtn>();
    const QColor colour = palette().color(QPalette::ButtonText);
    // The index doubles as the TNavigateBtn value, so the enumeration must run from 0 without gaps
    // and keep the order of accessibleNames; m_buttons is indexed the same way everywhere else.
    for (int i = 0; i < ButtonCount; ++i) {
        const auto which = static_cast<TNavigateBtn>(i);
        auto* button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(names.valueToKey(i)));
        button->setAccessibleName(QString::fromLatin1(accessibleNames[i]));
        button->setFocusPolicy(Qt::NoFocus);
        button->setIcon(glyph(which, colour));
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // Nothing can be clicked until updateButtons finds an open table.
        button->setEnabled(false);
        connect(button, &QToolButton::clicked, this, [this, which] { clicked(which); });
        if (which == nbPrior || which == nbNext)
            button->installEventFilter(this);
        m_buttons[i] = button;
    }
    m_repeatTimer = new QTimer(this);
    connect(m_repeatTimer, &QTimer::timeout, this, &TDBNavigator::repeat);
    // Qt holds back the resize event of a widget that is not shown yet, so the buttons are placed
    // explicitly here instead of waiting for resizeEvent.
    resize(sizeHint());
    layoutButtons();
}

TDBNavigator::~TDBNavigator() = default;

TDataSource* TDBNavigator::DataSource() const
{
    return m_dataSource;
}

void TDBNavigator::SetDataSource(TDataSource* source)
{
    // Without this the old source would go on triggering updateButtons, and setting the same
    // source twice would run it twice for each signal. On the first call the handles are empty and
    // disconnecting them does nothing.
    for (auto& connection : m_connections)
        disconnect(connection);
    m_dataSource = source;
    if (source) {
        m_connections[0] = connect(source, &TDataSource::ActiveChanged, this, &TDBNavigator::updateButtons);
        m_connections[1] = connect(source, &TDataSource::DataSetChanged, this, &TDBNavigator::updateButtons);
        m_connections[2] = connect(source, &TDataSource::DataSetScrolled, this, &TDBNavigator::updateButtons);
        m_connections[3] = connect(source, &TDataSource::StateChanged, this, &TDBNavigator::updateButtons);
    }
    // Also runs for a null source, which disables all the buttons.
    updateButtons();
}

bool TDBNavigator::ConfirmDelete() const
{
    return m_confirmDelete;
}

void TDBNavigator::SetConfirmDelete(bool confirm)
{
    m_confirmDelete = confirm;
}

QAbstractButton* TDBNavigator::Button(TNavigateBtn which) const
{
    return m_buttons[which];
}

void TDBNavigator::BtnClick(TNavigateBtn which)
{
    // Without a source, or with a source that has no table, the click is silently ignored.
    TTable* table = m_dataSource ? m_dataSource->DataSet() : nullptr;
    if (!table)
        return;
    switch (which) {
    case nbFirst:
        table->First();
        break;
    case nbPrior:
        table->Prior();
        break;
    case nbNext:
        table->Next();
        break;
    case nbLast:
        table->Last();
        break;
    case nbInsert:
        table->Insert();
        break;
    case nbDelete: {
        const QByteArray shown = table->Bookmark(); // the window may be read again while the user is asked
        // The leading :: picks the dialog function; inside the class the plain name means the
        // property getter, which would ask nothing. With confirmation switched off the left side
        // is already true and no dialog appears.
        if (!m_confirmDelete || ::ConfirmDelete())
            table->Delete(shown);
        break;
    }
    case nbEdit:
        table->Edit();
        break;
    case nbPost:
        table->Post();
        break;
    case nbCancel:
        table->Cancel();
        break;
    case nbRefresh:
        table->Refresh();
        break;
    }
}

// Spreads the leftover pixels over the bar instead of giving them all to the last buttons. For a
// width of 243 each button gets 24 and 3 are left over: the accumulator runs 2, -1 (back to 9), 6,
// 3, 0, -3 (back to 7), 4, 1, -2 (back to 8), 5, so the buttons with index 1, 5 and 8 become 25
// wide.
std::array<int, TDBNavigator::ButtonCount> TDBNavigator::ButtonWidths(int width)
{
    std::array<int, ButtonCount> widths{};
    const int each = width / ButtonCount;
    const int leftover = width - each * ButtonCount;
    int accumulator = ButtonCount / 2;
    for (int i = 0; i < ButtonCount; ++i) {
        widths[i] = each;
        // Over the ten rounds this takes off ten times the leftover, and each extra pixel puts ten
        // back, so exactly the leftover is handed out and the widths add up to the bar's width.
        accumulator -= leftover;
        if (accumulator < 0) {
            accumulator += ButtonCount;
            ++widths[i];
        }
    }
    return widths;
}

QSize TDBNavigator::minimumSizeHint() const
{
    return {ButtonCount * MinButtonWidth, MinHeight};
}

QSize TDBNavigator::sizeHint() const
{
    // With this width one pixel is left over, and it goes to the button with index 5.
    return {241, 25};
}

void TDBNavigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutButtons();
}

bool TDBNavigator::eventFilter(QObject* watched, QEvent* event)
{
    // Prior and Next repeat while held: the first repetition after RepeatDelayMs, then every RepeatIntervalMs.
    // The click on release makes the last move.
    switch (event->type()) {
    // Qt reports the second press of a quick pair as a double click, not as a press; without that
    // case, holding the button on the second press would not repeat.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // The constructor installs the filter on Prior and Next alone, so a button that is not
            // Prior must be Next.
            m_repeating = watched == m_buttons[nbPrior] ? nbPrior : nbNext;
            m_repeatTimer->start(RepeatDelayMs);
        }
        break;
    // Besides the release, hiding or disabling the button ends the repetition. The latter happens
    // when a repeated move reaches the first or last record and updateButtons switches the button
    // off.
    case QEvent::MouseButtonRelease:
    case QEvent::Hide:
    case QEvent::EnabledChange:
        if (watched == m_buttons[m_repeating])
            m_repeatTimer->stop();
        break;
    default:
        break;
    }
    // The events are only observed: the base class does not consume them, so the button still
    // handles the press and emits its click.
    return QWidget::eventFilter(watched, event);
}

// Works out all ten states afresh from the table, so it can be called at any time and does not
// depend on which signal led here.
void TDBNavigator::updateButtons()
{
    TTable* table = m_dataSource ? m_dataSource->DataSet() : nullptr;
    // Starts with everything off, which is the final answer when there is no table or it is
    // closed.
    std::array<bool, ButtonCount> enabled{};
    if (table && table->Active()) {
        const bool bof = table->Bof();
        const bool eof = table->Eof();
        const bool canModify = table->CanModify();
        const TDataSetState state = table->State();
        const bool editing = state == TDataSetState::dsEdit || state == TDataSetState::dsInsert;
        enabled[nbFirst] = enabled[nbPrior] = !bof;
        enabled[nbNext] = enabled[nbLast] = !eof;
        enabled[nbInsert] = canModify;
        // Bof and Eof holding together is taken as a table without records, where there is nothing
        // to delete. Either one alone still leaves a current record.
        enabled[nbDelete] = canModify && !(bof && eof);
        // Edit and the pair Post and Cancel exclude each other: the first needs a table that is
        // not being edited, the other two one that is in dsEdit or dsInsert.
        enabled[nbEdit] = canModify && !editing;
        enabled[nbPost] = enabled[nbCancel] = canModify && editing;
        enabled[nbRefresh] = canModify;
    }
    for (int i = 0; i < ButtonCount; ++i)
        m_buttons[i]->setEnabled(enabled[i]);
}

void TDBNavigator::layoutButtons()
{
    const auto widths = ButtonWidths(width());
    int x = 0;
    for (int i = 0; i < ButtonCount; ++i) {
        m_buttons[i]->setGeometry(x, 0, widths[i], height());
        // Each button starts where the one before it ends, so the row has no gaps and ends exactly
        // at the right edge.
        x += widths[i];
    }
}

// Shared by real clicks and by repeat(). BtnClick lets errors through, so it runs inside Guard;
// when that returns false the timer is stopped, or a button still held down would run into the
// same error again at every interval.
void TDBNavigator::clicked(TNavigateBtn which)
{
    if (!TApplication::Guard([this, which] { BtnClick(which); }))
        m_repeatTimer->stop();
}

void TDBNavigator::repeat()
{
    QAbstractButton* button = m_buttons[m_repeating];
    // A button stops being down when the pointer is dragged off it. The timer then ends for good:
    // dragging back does not resume the repetition, only a new press does.
    if (!button->isDown() || !button->isEnabled()) {
        m_repeatTimer->stop();
        return;
    }
    // The timer was started with the longer first delay; from the first repetition on it runs at
    // the short interval.
    m_repeatTimer->setInterval(RepeatIntervalMs);
    clicked(m_repeating);
}
