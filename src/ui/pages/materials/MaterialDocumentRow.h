#pragma once

#include <QAbstractButton>

class OneLineLabel;

// One document in the materials list: its title on one line, cut at the end when it is too long (line breaks
// shown as spaces), the whole title as tooltip and accessible name. A selected row sits on a light grey rounded
// background with a blue-grey outline. A click anywhere on the row means "open this document"; what is selected
// is the caller's to say. Main thread.
class MaterialDocumentRow : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY(MaterialDocumentRow)
public:
    static constexpr int minimumHeight = 32;
    static constexpr int horizontalPadding = 9;
    static constexpr qreal cornerRadius = 7;

    MaterialDocumentRow(const QString& id, const QString& title, QWidget* parent = nullptr);

    const QString& id() const { return m_id; }
    const QString& title() const { return m_title; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    OneLineLabel* titleLabel() const { return m_label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_id;
    QString m_title;
    bool m_selected = false;
    OneLineLabel* m_label;
};
