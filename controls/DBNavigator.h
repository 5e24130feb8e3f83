// SPDX-License-Identifier: GPL-3.0-or-later
// TDBNavigator: the navigator bar, ten buttons that move through and edit a TTable.
#ifndef PENNADEX_CONTROLS_DBNAVIGATOR_H
#define PENNADEX_CONTROLS_DBNAVIGATOR_H

#include "dataset/DataSource.h"

#include <QPointer>
#include <QWidget>

#include <array>

class QAbstractButton;
class QTimer;
class TTable;

class TDBNavigator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(TDataSource* DataSource READ DataSource WRITE SetDataSource)
    Q_PROPERTY(bool ConfirmDelete READ ConfirmDelete WRITE SetConfirmDelete)

public:
    enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
    Q_ENUM(TNavigateBtn)
    static constexpr int ButtonCount = 10;
    static constexpr int MinButtonWidth = 20;
    static constexpr int MinHeight = 18;
    // Auto-repeat of Prior and Next while held.
    static constexpr int RepeatDelayMs = 400;
    static constexpr int RepeatIntervalMs = 100;

    explicit TDBNavigator(QWidget* parent = nullptr);
    ~TDBNavigator() override;

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* source);

    // Whether Delete asks "Delete record?" first. On by default.
    bool ConfirmDelete() const;
    void SetConfirmDelete(bool confirm);

    // Object names "nbFirst" ... "nbRefresh"; accessible names in Italian.
    QAbstractButton* Button(TNavigateBtn which) const;

    // Runs the button's operation on the table, as a click does. Errors pass through to the caller.
    void BtnClick(TNavigateBtn which);

    // Widths of the ten buttons for a bar WIDTH pixels wide: width / 10 each, the leftover pixels handed out by an
    // accumulator that starts at 5.
    static std::array<int, ButtonCount> ButtonWidths(int width);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateButtons();
    void layoutButtons();
    void clicked(TNavigateBtn which);
    void repeat();

    QPointer<TDataSource> m_dataSource;
    bool m_confirmDelete = true;
    std::array<QAbstractButton*, ButtonCount> m_buttons{};
    QTimer* m_repeatTimer = nullptr;
    TNavigateBtn m_repeating = nbFirst;
    QMetaObject::Connection m_connections[4];
};

#endif
