#pragma once

#include <QtGlobal>

namespace AudioConversionSizing {
// Room for the converted frames of one input buffer: never fewer than the input frames, and two
// spare frames for the resampler's rounding.
quint32 outputFrameCapacity(quint32 inputFrameCount, double inputSampleRate, double outputSampleRate);
} // namespace AudioConversionSizing
