/*
 * Supplies the Chinese text that the recorder shows as the test message or puts behind its failure
 * prefix. The switch has no default, so compilers can warn about a code without a text.
 */
#include "platform/audio/AudioRecorderError.h"

QString AudioRecorderError::description() const
{
    switch (m_code) {
    case Code::cannotStart:
        return QStringLiteral("无法启动麦克风录音。");
    case Code::noInputDevice:
        return QStringLiteral("没有检测到可用麦克风。请检查麦克风连接和系统输入设置。");
    case Code::cannotSelectInput:
        return QStringLiteral("无法切换到所选麦克风，请检查设备连接后重试。");
    case Code::cannotConvert:
        return QStringLiteral("无法将麦克风音频转换为识别格式。");
    case Code::permissionRequired:
        return QStringLiteral("尚未获得麦克风权限，请先允许声笺使用麦克风。");
    case Code::alreadyRecording:
        return QStringLiteral("麦克风正被录音或测试使用，请先停止当前操作。");
    case Code::noAudioFrames:
        // The 3 seconds repeat the recorder's noAudioTimeout; change both together.
        return QStringLiteral("设备已启动但 3 秒内没有收到音频，请检查设备、麦克风权限或重新连接后再试。");
    }
    return {};
}
