/*
 * Bounds the converted size of one input buffer from the ratio of the two rates; without usable
 * rates, the input count is the answer.
 */
#include "platform/audio/AudioConversionSizing.h"

#include <algorithm>
#include <cmath>

namespace AudioConversionSizing {

quint32 outputFrameCapacity(quint32 inputFrameCount, double inputSampleRate, double outputSampleRate)
{
    if (!(inputSampleRate > 0) || !(outputSampleRate > 0))
        return inputFrameCount;
    // 1024 frames from 48000 to 16000 Hz: ceil(341.33) + 2 = 344, so the input's 1024 wins.
    const double scaled = std::ceil(double(inputFrameCount) * outputSampleRate / inputSampleRate) + 2;
    return std::max<quint32>(inputFrameCount, quint32(std::min(scaled, 4294967295.0)));
}

} // namespace AudioConversionSizing
