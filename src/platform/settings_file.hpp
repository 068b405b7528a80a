// Where config.ini lives and how its bytes reach the disk. The format itself
// is beacon::ProfileFile's business; this unit only reads, chooses and saves files.
// Paths are byte texts as the system takes them; a directory given here ends
// with its separator ("/" here, "\" on Windows). std-only, so that each
// system has an implementation file of its own beside this header.
#pragma once

#include "text.hpp"

namespace beacon {

// The settings file's name, in either of its folders.
constexpr const char kSettingsFileName[] = "config.ini";

// The per-user folder for config.ini, with its separator:
// $XDG_CONFIG_HOME/beacon-config/, or ~/.config/beacon-config/ when that
// variable is unset, empty or no absolute path (on Windows, the folder
// beacon-config in the user's application-data folder). Empty when the
// system names no such folder. Nothing is created here.
Text UserSettingsDirectory();

// Whether the user may write the file at path: after following symbolic
// links, it is a regular file the user may write, or nothing is there and
// the user may add files to its folder.
bool MayWriteSettingsFile(const Text& path);

// Whether anything lies at path: a file, a folder or a symbolic link, even
// one that leads nowhere.
bool PathExists(const Text& path);

// The file to read the starting values from and the file to save to.
struct SettingsPaths {
    Text readPath;  // may name no file, which reads as no file
    Text savePath;
};

// The file beside the executable is the settings file whenever the user may
// write it (MayWriteSettingsFile). Otherwise the per-user file is saved to;
// until it exists, the file beside the executable, if there is one, gives
// the starting values (and is never written). An empty exeDirectory or
// userDirectory means there is no such folder. One rule for every system
// (settings_paths.cpp), over MayWriteSettingsFile and PathExists.
SettingsPaths ChooseSettingsPaths(const Text& exeDirectory, const Text& userDirectory);

enum class ReadResult {
    Loaded,      // bytes hold the whole file
    NoFile,      // nothing exists at the path
    Unreadable,  // something is there, but it is no readable regular file
};

// Reads the whole file at path into bytes (which are empty unless Loaded).
// Never blocks on a FIFO or device lying at the path.
ReadResult ReadSettingsFile(const Text& path, Text& bytes);

enum class SaveResult {
    Replaced,          // a new file beside the old one was renamed over it
    RewrittenInPlace,  // the existing file was overwritten and cut to size
    Failed,            // neither; the file is as it was, or (in place) may be cut short
};

// Makes bytes the whole content of the file at path:
// - A missing folder of path is created (mode 0700, parents as needed).
// - A symbolic link is followed and its final target saved; the link stays.
// - An existing target that is no regular file, or one the user may not
//   write, is not touched (Failed).
// - Atomic replace when a temporary file can be made and renamed beside the
//   target: the bytes go to "<target>.<pid>.<n>.tmp", are flushed to the
//   disk and the temporary file takes the target's place, with the target's
//   permission bits. Otherwise an existing target is rewritten in place:
//   written from its start, flushed, cut to the new length.
// - A failed write of the bytes is never retried the other way, so a full
//   disk cannot leave a half-written file where the old one stood.
// - Before writing, temporary files "<target name>.<pid>.<n>.tmp" left
//   beside the target by saves whose process is gone are removed.
SaveResult SaveSettingsFile(const Text& path, const Text& bytes);

}  // namespace beacon
