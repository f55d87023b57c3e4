/*
 * Turns incoming calls into stored records and running counts. The argument builders copy
 * characters and numbers but hold pointers as bare addresses, and both Record overloads end in one
 * locked step that counts the call and may also keep it. Readers copy data out under the same
 * mutex, so their results stay valid while other threads go on recording.
 */
#include "standins/call_log.h"

#include <atomic>

namespace ttmx::standins {
namespace {

std::atomic<bool> g_keepCalls{true};

}  // namespace

void SetCallRecording(bool keepCalls) {
    g_keepCalls.store(keepCalls);
}

bool CallRecording() {
    return g_keepCalls.load();
}

// Takes the length from SysStringLen, so embedded null characters survive. The pointer is for
// comparison only: the log does not own the string, which may be freed later.
LoggedArgument LoggedArgument::String(BSTR value) {
    LoggedArgument argument;
    argument.kind = Kind::String;
    argument.pointer = value;
    if (value) {
        argument.text.assign(value, SysStringLen(value));
    }
    return argument;
}

LoggedArgument LoggedArgument::Text(std::wstring_view value) {
    LoggedArgument argument;
    argument.kind = Kind::String;
    argument.text = value;
    return argument;
}

LoggedArgument LoggedArgument::Address(const void* value) {
    LoggedArgument argument;
    argument.kind = Kind::Pointer;
    argument.pointer = value;
    return argument;
}

LoggedArgument LoggedArgument::Value(LONGLONG value) {
    LoggedArgument argument;
    argument.kind = Kind::Number;
    argument.number = value;
    return argument;
}

std::wstring LoggedCall::Text(size_t index) const {
    return index < arguments.size() ? arguments[index].text : std::wstring();
}

const void* LoggedCall::Pointer(size_t index) const {
    return index < arguments.size() ? arguments[index].pointer : nullptr;
}

LONGLONG LoggedCall::Number(size_t index) const {
    return index < arguments.size() ? arguments[index].number : 0;
}

// The kind is checked because a Number argument also has a null pointer.
bool LoggedCall::IsNullString(size_t index) const {
    return index < arguments.size() && arguments[index].kind == LoggedArgument::Kind::String &&
           arguments[index].pointer == nullptr;
}

void CallLog::Record(LoggedCall call) {
    // With capacity 0 the eviction below would call pop_front on an empty deque.
    const bool keep = CallRecording() && m_capacity > 0;
    comkit::MutexLock lock(m_mutex);
    ++m_total;
    // Counting comes before the move below, which would leave call.method unspecified.
    auto counted = m_counts.find(call.method);
    if (counted == m_counts.end()) {
        m_counts.emplace(call.method, 1);
    } else {
        ++counted->second;
    }
    if (keep) {
        // With capacity 3, calls numbered 0 to 4 leave 2, 3 and 4.
        if (m_calls.size() == m_capacity) {
            m_calls.pop_front();
        }
        m_calls.push_back(std::move(call));
    }
}

void CallLog::Record(std::wstring_view method, std::vector<LoggedArgument> arguments) {
    Record(LoggedCall{std::wstring(method), std::move(arguments)});
}

std::vector<LoggedCall> CallLog::Calls() const {
    comkit::MutexLock lock(m_mutex);
    return std::vector<LoggedCall>(m_calls.begin(), m_calls.end());
}

std::vector<LoggedCall> CallLog::CallsOf(std::wstring_view method) const {
    comkit::MutexLock lock(m_mutex);
    std::vector<LoggedCall> calls;
    for (const LoggedCall& call : m_calls) {
        if (call.method == method) {
            calls.push_back(call);
        }
    }
    return calls;
}

size_t CallLog::CountOf(std::wstring_view method) const {
    comkit::MutexLock lock(m_mutex);
    // The map's transparent std::less<> lets find take the view without building a string.
    auto counted = m_counts.find(method);
    return counted == m_counts.end() ? 0 : counted->second;
}

size_t CallLog::Size() const {
    comkit::MutexLock lock(m_mutex);
    return m_total;
}

void CallLog::Clear() {
    comkit::MutexLock lock(m_mutex);
    m_calls.clear();
    m_counts.clear();
    m_total = 0;
}

}  // namespace ttmx::standins
