#pragma once

#include <QWidget>

class AppStore;
class ModalHeader;
class QPlainTextEdit;
class QPushButton;

// The help-and-feedback dialog: a free text sent to the service, signed in or not. The text starts
// empty with each dialog and stays after sending; the outcome is the store's transient message.
// Main thread.
class HelpFeedbackView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(HelpFeedbackView)
public:
    explicit HelpFeedbackView(AppStore& store, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {600, 430}; }

    ModalHeader* header() const { return m_header; }
    QPlainTextEdit* editor() const { return m_editor; }
    QPushButton* submitButton() const { return m_submit; }

private:
    AppStore& m_store;
    ModalHeader* m_header;
    QPlainTextEdit* m_editor;
    QPushButton* m_submit;
};
