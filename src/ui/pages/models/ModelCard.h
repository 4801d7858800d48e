#pragma once

#include "ui/design/TWCard.h"

#include <QColor>
#include <QString>

class QLabel;
class SymbolLabel;
class TWStatusPill;

// One recogniser or model on the models page: its title and status pill, a symbol (a drive for a local model,
// a cloud otherwise), its name and a detail that wraps onto as many lines as it needs. Its content at least
// 170 px high inside the card's padding, at the top. Main thread.
class ModelCard : public TWCard
{
    Q_OBJECT
    Q_DISABLE_COPY(ModelCard)
public:
    static constexpr int minimumContentHeight = 170;

    explicit ModelCard(const QString& title, QWidget* parent = nullptr);

    // The symbol follows the name: "internaldrive" when it contains "本地", else "cloud".
    void setName(const QString& name);
    void setStatus(const QString& text, const QColor& color);
    void setDetail(const QString& detail);

    QString name() const;
    QString symbol() const;
    TWStatusPill* statusPill() const { return m_status; }
    QLabel* detailLabel() const { return m_detail; }

private:
    TWStatusPill* m_status;
    SymbolLabel* m_symbol;
    QLabel* m_name;
    QLabel* m_detail;
};
