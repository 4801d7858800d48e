#pragma once

#include <QString>
#include <QtGlobal>

// A WAVE file of 16 000 Hz mono signed 16-bit PCM, written buffer by buffer. Closing it (or
// destroying the writer) completes the header. Used from one thread at a time.
class WavFileWriter
{
public:
    // Creates the file; throws AudioSystemError with the library's reason.
    explicit WavFileWriter(const QString& path);
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Appends the samples; throws AudioSystemError when not all of them could be written.
    void append(const qint16* samples, qsizetype frames);
    void close();

private:
    void* m_file = nullptr; // SNDFILE*, kept out of the header
};
