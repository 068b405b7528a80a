// Pass and fail, heard: two short tones played by ALSA's aplay when the
// machine has it and a sound device; nothing happens where it has not.
#pragma once

namespace beacon {

enum class SoundKind { Pass, Fail };

void PlaySound(SoundKind kind);

}  // namespace beacon
