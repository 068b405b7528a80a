/*
 * Builds two short WAV tones, keeps them as files in the cache folder and has aplay play the one
 * asked for. PlaySound takes the path from SoundFile, which on first use writes the bytes Tone
 * makes. Without a path it stays silent.
 */
#include "sounds.hpp"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <cmath>

namespace beacon {

namespace {

// A 16-bit mono WAV of a tone: a high short one for pass, two low ones for fail.
QByteArray Tone(double hertz, int milliseconds, int repeats)
{
    constexpr int kRate = 16000;
    QByteArray samples;
    const int count = kRate * milliseconds / 1000;
    for (int r = 0; r < repeats; ++r) {
        for (int i = 0; i < count; ++i) {
            // Ramps over 160 samples (10 ms) at both ends, which keeps the tone from clicking:
            // sample 80 gets half the volume, sample 160 the full 12000.
            const double fade = std::min(1.0, std::min(i, count - i) / 160.0);
            const auto value = static_cast<qint16>(12000 * fade * std::sin(2 * M_PI * hertz * i / kRate));
            samples.append(reinterpret_cast<const char*>(&value), 2);
        }
        samples.append(QByteArray(kRate / 10 * 2, '\0'));
    }
    QByteArray wav("RIFF");
    const auto u32 = [&wav](quint32 v) {
        v = qToLittleEndian(v);
        wav.append(reinterpret_cast<const char*>(&v), 4);
    };
    const auto u16 = [&wav](quint16 v) {
        v = qToLittleEndian(v);
        wav.append(reinterpret_cast<const char*>(&v), 2);
    };
    // Counts what follows this field: 4 bytes of WAVE, 24 of format and 8 of data header, then the
    // samples.
    u32(36 + samples.size());
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(samples.size());
    return wav + samples;
}

QString SoundFile(SoundKind kind)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString path = QDir(folder).filePath(kind == SoundKind::Pass ? QStringLiteral("pass.wav")
                                                                       : QStringLiteral("fail.wav"));
    // A file already there is used as it is, so changed tones are heard once the cached one is
    // gone.
    if (QFile::exists(path)) return path;
    QDir().mkpath(folder);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QString();
    file.write(kind == SoundKind::Pass ? Tone(1320, 120, 1) : Tone(330, 180, 2));
    return path;
}

}  // namespace

void PlaySound(SoundKind kind)
{
    const QString path = SoundFile(kind);
    if (path.isEmpty()) return;
    // Detached: a missing player or sound device costs nothing but this try.
    QProcess::startDetached(QStringLiteral("aplay"), {QStringLiteral("-q"), path});
}

}  // namespace beacon
