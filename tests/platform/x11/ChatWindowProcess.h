#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

#include <optional>

// Drives the chat window program (ChatWindowProgram.cpp): another process with windows of its own.
// Every command waits for the program's answer, which it gives once the X server has handled it.
class ChatWindowProcess
{
public:
    explicit ChatWindowProcess(const QString& program)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {});
        m_process.waitForStarted(10000);
    }
    ~ChatWindowProcess() { quit(); }

    ChatWindowProcess(const ChatWindowProcess&) = delete;
    ChatWindowProcess& operator=(const ChatWindowProcess&) = delete;

    qint64 processID() const { return m_process.processId(); }
    // Why the last command failed ("" when it did not).
    const QByteArray& lastError() const { return m_error; }

    // The answer's value ("" for none), or nothing when the program refused the command or did not answer.
    std::optional<QByteArray> command(const QByteArray& line, int timeoutMs = 10000)
    {
        m_error.clear();
        m_process.write(line + '\n');
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || m_process.state() != QProcess::Running ||
                !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
                if (m_process.canReadLine())
                    break;
                m_error = "no answer to " + line;
                return std::nullopt;
            }
        }
        const QByteArray answer = m_process.readLine().trimmed();
        if (answer == "ok")
            return QByteArray();
        if (answer.startsWith("ok "))
            return answer.mid(3);
        m_error = answer + " (" + line + ')';
        return std::nullopt;
    }
    bool run(const QByteArray& line) { return command(line).has_value(); }

    // A new top-level window, not yet mapped; its XID, or 0.
    quint32 create(const QByteArray& key, int x, int y, int width, int height, const QByteArray& colour,
                   bool overrideRedirect = false)
    {
        const std::optional<QByteArray> id = command(
            (overrideRedirect ? "override " : "create ") + key + ' ' + QByteArray::number(x) + ' ' +
            QByteArray::number(y) + ' ' + QByteArray::number(width) + ' ' + QByteArray::number(height) + ' ' + colour);
        return id ? id->toUInt() : 0;
    }

    void quit()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }

private:
    QProcess m_process;
    QByteArray m_error;
};
