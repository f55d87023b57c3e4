/*
 * Collects the process's debug output as a list of wide strings for tests, with one Impl for
 * Windows and one for Linux behind the same TraceCapture calls. On Windows the exception handler
 * runs on the writing thread, so a line is in the list before the write returns. On Linux a reader
 * thread fills the list, so Lines and Clear first send it a marker and wait until it has been
 * read.
 */
#include "tests/support/trace_capture.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "platform/win32.h"

#if defined(_WIN32)

namespace ttmx::test {
namespace {

constexpr DWORD kDebugPrintAnsi = 0x40010006;  // DBG_PRINTEXCEPTION_C
constexpr DWORD kDebugPrintWide = 0x4001000A;  // DBG_PRINTEXCEPTION_WIDE_C (Windows 10 and later)

std::mutex g_mutex;
// Points at the live capture's m_lines without owning it, and is null when there is no capture;
// read and set only under g_mutex.
std::vector<std::wstring>* g_lines = nullptr;
thread_local bool t_sawWide = false;  // Windows raises the ANSI form again after the wide one

void Record(std::wstring line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_lines) {
        g_lines->push_back(std::move(line));
    }
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode == kDebugPrintWide && record->NumberParameters >= 2) {
        // The count includes the terminating null, so "abc" arrives as 4 and is stored as 3
        // characters; a count of 0 gives an empty line.
        auto length = static_cast<size_t>(record->ExceptionInformation[0]);
        auto* text = reinterpret_cast<const wchar_t*>(record->ExceptionInformation[1]);
        Record(std::wstring(text, length ? length - 1 : 0));
        t_sawWide = true;
    } else if (record->ExceptionCode == kDebugPrintAnsi && record->NumberParameters >= 2) {
        // Skips one ANSI exception after a wide one on the same thread, so a single wide write is
        // not recorded twice.
        if (t_sawWide) {
            t_sawWide = false;
        } else {
            auto length = static_cast<int>(record->ExceptionInformation[0]);
            auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
            int chars = length > 0 ? length - 1 : 0;
            std::wstring line(static_cast<size_t>(chars), L'\0');
            int converted = MultiByteToWideChar(CP_ACP, 0, text, chars, line.data(), chars);
            line.resize(static_cast<size_t>(std::max(converted, 0)));
            Record(std::move(line));
        }
    }
    // Passes the exception on, so the system's own handling of the debug print still takes place.
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

class TraceCapture::Impl {
  public:
    Impl() {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_lines) {
            throw std::logic_error("only one TraceCapture at a time");
        }
        g_lines = &m_lines;
        m_handler = AddVectoredExceptionHandler(1, OnException);
    }
    ~Impl() {
        // The handler goes first; a Record that takes the lock after the pointer is cleared finds
        // null and drops its line.
        RemoveVectoredExceptionHandler(m_handler);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_lines = nullptr;
    }
    std::vector<std::wstring> Lines() {
        std::lock_guard<std::mutex> lock(g_mutex);
        return m_lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(g_mutex);
        m_lines.clear();
    }

  private:
    std::vector<std::wstring> m_lines;
    void* m_handler = nullptr;
};

}  // namespace ttmx::test

#else  // Linux: standard error becomes a datagram socket while the capture lives.

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

namespace ttmx::test {
namespace {

// Decodes UTF-8 into one element per code point: E2 82 AC has extra 2, and code goes from 0x02 to
// 0x82 to 0x20AC. A sequence cut off by the end of the input yields the bits read so far.
std::wstring FromUtf8(const std::string& bytes) {
    std::wstring out;
    for (size_t i = 0; i < bytes.size();) {
        auto c = static_cast<unsigned char>(bytes[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k <= extra && i + k < bytes.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        }
        out.push_back(static_cast<wchar_t>(code));
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

}  // namespace

class TraceCapture::Impl {
  public:
    Impl() {
        if (socketpair(AF_UNIX, SOCK_DGRAM, 0, m_sockets) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        m_echo = std::getenv("TTMX_TRACE_ECHO") != nullptr;
        m_savedStderr = dup(2);
        dup2(m_sockets[0], 2);
        // Started last, because the reader uses the sockets, the echo flag and the saved
        // descriptor without a lock.
        m_reader = std::thread([this] { Read(); });
    }
    ~Impl() {
        // Standard error is restored first, so later writes bypass the socket. The stop byte
        // queues behind the lines already sent, and the descriptors are closed only once the
        // reader, which uses them, has ended.
        dup2(m_savedStderr, 2);
        const char stop = 0;
        ::send(m_sockets[0], &stop, 1, 0);  // one byte 0 ends the reader
        m_reader.join();
        close(m_savedStderr);
        close(m_sockets[0]);
        close(m_sockets[1]);
    }
    std::vector<std::wstring> Lines() {
        Sync();
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    void Clear() {
        Sync();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

  private:
    // Datagrams arrive in order: a marker sent now is read after every earlier line.
    void Sync() {
        std::unique_lock<std::mutex> lock(m_mutex);
        unsigned long want = ++m_markersSent;
        // Released before sending: a send can block on a full socket, and the reader needs this
        // mutex to drain it.
        lock.unlock();
        const char marker[2] = {0, 1};
        ::send(m_sockets[0], marker, sizeof marker, 0);
        lock.lock();
        m_cv.wait(lock, [&] { return m_markersSeen >= want; });
    }
    void Read() {
        std::string buffer(1 << 16, '\0');
        for (;;) {
            ssize_t n = ::recv(m_sockets[1], buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                continue;
            }
            if (n == 1 && buffer[0] == 0) {
                return;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (n == 2 && buffer[0] == 0 && buffer[1] == 1) {
                ++m_markersSeen;
                m_cv.notify_all();
                continue;
            }
            std::string bytes(buffer.data(), static_cast<size_t>(n));
            if (m_echo) {
                // Goes to the saved descriptor, since writing to descriptor 2 would feed the line
                // back into the capture.
                [[maybe_unused]] ssize_t w = ::write(m_savedStderr, bytes.data(), bytes.size());
            }
            m_lines.push_back(FromUtf8(bytes));
        }
    }

    int m_sockets[2] = {-1, -1};
    int m_savedStderr = -1;
    bool m_echo = false;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned long m_markersSent = 0;
    unsigned long m_markersSeen = 0;
    std::vector<std::wstring> m_lines;
};

}  // namespace ttmx::test

#endif

namespace ttmx::test {

TraceCapture::TraceCapture() : m_impl(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, as unique_ptr needs in order to delete it.
TraceCapture::~TraceCapture() = default;
std::vector<std::wstring> TraceCapture::Lines() {
    return m_impl->Lines();
}
void TraceCapture::Clear() {
    m_impl->Clear();
}
bool TraceCapture::Contains(const std::wstring& line) {
    auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace ttmx::test
