#ifdef _WIN32

#include <io.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "console_session.hpp"

namespace beacon {

namespace {

std::atomic<bool>* interruptFlag = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (interruptFlag == nullptr) return FALSE;
    *interruptFlag = true;
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // The console is closing (or the user logs off): Windows ends the process
    // once this returns, or after a few seconds. Until then the stations end
    // their units and record them; the end of main ends the process earlier.
    Sleep(INFINITE);
    return TRUE;
}

HANDLE StreamHandle(FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

bool IsConsole(HANDLE handle)
{
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
           GetConsoleMode(handle, &mode) != 0;
}

// Standard input read by a thread of its own, line by line: a console, a
// pipe and a file can all be waited for that way. The lines wait here until
// a question takes them.
class InputLines {
public:
    static InputLines& Get()
    {
        static InputLines* lines = new InputLines;  // its thread outlives main
        return *lines;
    }

    OperatorInput::Answer Wait(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return lines_ > 0 || closed_; });
        if (lines_ > 0) {
            --lines_;
            return OperatorInput::Answer::Line;
        }
        return closed_ ? OperatorInput::Answer::Closed : OperatorInput::Answer::Nothing;
    }

    // Drops the lines that came, and the one coming in, if any.
    void Discard()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_ = 0;
        dropPartial_ = partial_;
    }

private:
    InputLines()
    {
        std::thread([this] { Read(); }).detach();
    }

    void Read()
    {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        for (;;) {
            char c = 0;
            DWORD got = 0;
            if (!ReadFile(input, &c, 1, &got, nullptr) || got == 0) {
                // Ctrl+C ends a console read without ending the input.
                if (IsConsole(input) && GetLastError() == ERROR_OPERATION_ABORTED) continue;
                break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (c != '\n') {
                partial_ = true;
                continue;
            }
            if (!dropPartial_) ++lines_;
            partial_ = false;
            dropPartial_ = false;
            changed_.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int lines_ = 0;
    bool partial_ = false;      // a line has begun
    bool dropPartial_ = false;  // and was typed before the question
    bool closed_ = false;
};

std::wstring Wide(const char* utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

// The target of a DOS device name such as COM3 ("\Device\Serial2"); empty
// when there is no such device.
std::wstring DeviceTarget(const std::wstring& name)
{
    wchar_t target[1024];
    if (QueryDosDeviceW(name.c_str(), target, sizeof target / sizeof target[0]) == 0) return std::wstring();
    return target;
}

}  // namespace

void CatchInterrupts(std::atomic<bool>& flag)
{
    interruptFlag = &flag;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool IsTerminal(FILE* stream)
{
    return IsConsole(StreamHandle(stream));
}

bool WriteUtf8(FILE* stream, const char* bytes, std::size_t size)
{
    const HANDLE handle = StreamHandle(stream);
    if (!IsConsole(handle)) {
        const std::size_t written = std::fwrite(bytes, 1, size, stream);
        return std::fflush(stream) == 0 && written == size;
    }
    if (std::fflush(stream) != 0) return false;
    const std::wstring wide = Wide(std::string(bytes, size).c_str());
    DWORD written = 0;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0 &&
           written == wide.size();
}

bool SystemLanguageIsChinese()
{
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE;
}

bool SameFile(const char* a, const char* b)
{
    const std::wstring first = Wide(a);
    const std::wstring second = Wide(b);
    // Ports ("\\.\COM3") are one device when their names reach one target;
    // opening them to ask would take them from whoever holds them.
    const std::wstring devicePrefix = L"\\\\.\\";
    if (first.rfind(devicePrefix, 0) == 0 || second.rfind(devicePrefix, 0) == 0) {
        if (first.rfind(devicePrefix, 0) != 0 || second.rfind(devicePrefix, 0) != 0) return false;
        const std::wstring target = DeviceTarget(first.substr(devicePrefix.size()));
        return !target.empty() && target == DeviceTarget(second.substr(devicePrefix.size()));
    }
    const auto identity = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
        const HANDLE file =
            CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        const bool known = GetFileInformationByHandle(file, &info) != 0;
        CloseHandle(file);
        return known;
    };
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION two{};
    return identity(first, one) && identity(second, two) &&
           one.dwVolumeSerialNumber == two.dwVolumeSerialNumber && one.nFileIndexHigh == two.nFileIndexHigh &&
           one.nFileIndexLow == two.nFileIndexLow;
}

void OperatorInput::DiscardTypedAhead()
{
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (!IsConsole(input)) return;
    FlushConsoleInputBuffer(input);
    InputLines::Get().Discard();
}

OperatorInput::Answer OperatorInput::WaitForLine(int ms)
{
    return InputLines::Get().Wait(ms);
}

}  // namespace beacon

#endif  // _WIN32
