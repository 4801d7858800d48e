#pragma once

#include <QString>
#include <QWidget>

class OneLineLabel;
class QLabel;
class QPushButton;
class TWStatusPill;

// One permission on the settings page: its symbol, title and status, what it is for, and two buttons:
// "授权" (or "重新检测" once granted, or where nothing can be granted) and "系统设置", or in place of the latter what
// the permission means on a desktop without settings for it. On a rounded tile of its own colour. Main thread.
class PermissionTile : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(PermissionTile)
public:
    PermissionTile(const QString& symbol, const QString& title, const QString& description, QWidget* parent = nullptr);

    // The status pill reads `status`, in the success colour when granted, else in the warning colour; the first
    // button follows.
    void setState(const QString& status, bool granted);
    bool isGranted() const { return m_granted; }
    // Nothing this desktop can grant: the first button reads "重新检测" and checks again whatever the state.
    void setNothingToGrant();
    // No settings to open: "系统设置" gives way to `note`.
    void explainInsteadOfSettings(const QString& note);

    TWStatusPill* statusPill() const { return m_status; }
    QPushButton* primaryButton() const { return m_primary; }
    QPushButton* settingsButton() const { return m_settings; }
    // Empty until explainInsteadOfSettings().
    QLabel* settingsNote() const { return m_note; }

Q_SIGNALS:
    // "授权" pressed (not granted).
    void requestPressed();
    // "重新检测" pressed (granted, or nothing to grant).
    void recheckPressed();
    // "系统设置" pressed.
    void settingsPressed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TWStatusPill* m_status;
    QPushButton* m_primary;
    QPushButton* m_settings;
    QLabel* m_note = nullptr;
    bool m_granted = false;
    bool m_nothingToGrant = false;
};
