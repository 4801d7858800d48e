/*
 * Writes 16-bit mono samples to a WAVE file through libsndfile: the constructor opens it, append()
 * adds samples in call order, and close(), which the destructor also runs, finishes it.
 */
#include "platform/audio/WavFileWriter.h"

#include "platform/audio/AudioSystemError.h"

#include <QFile>

#include <sndfile.h>

WavFileWriter::WavFileWriter(const QString& path)
{
    SF_INFO info = {};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        throw AudioSystemError(QString::fromUtf8(sf_strerror(nullptr)));
    m_file = file;
}

WavFileWriter::~WavFileWriter()
{
    close();
}

void WavFileWriter::append(const qint16* samples, qsizetype frames)
{
    auto* file = static_cast<SNDFILE*>(m_file);
    if (!file)
        throw AudioSystemError(QStringLiteral("文件已关闭"));
    const sf_count_t written = sf_writef_short(file, samples, sf_count_t(frames));
    if (written != sf_count_t(frames))
        throw AudioSystemError(QString::fromUtf8(sf_strerror(file)));
}

void WavFileWriter::close()
{
    if (!m_file)
        return;
    // The handle is cleared right after this, so the destructor's call following an explicit
    // close() does nothing and append() throws.
    sf_close(static_cast<SNDFILE*>(m_file));
    m_file = nullptr;
}
