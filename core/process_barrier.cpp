#include "core/process_barrier.h"

#include "platform/win32.h"

namespace ttmx {

#if defined(_WIN32)
namespace {

// Wine answers FlushProcessWriteBuffers without a barrier (it reports the call as a stub). Taking
// access away from a page that this processor has just written interrupts every processor that
// runs a thread of the process to drop the page from its tables, which passes a full barrier
// there; Wine maps the protection change to the host's, so that holds under Wine too.
class PageProtectionBarrier {
  public:
    PageProtectionBarrier() {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        m_needed = ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
        if (m_needed) {
            InitializeCriticalSection(&m_pageSection);
            m_page = static_cast<volatile LONG*>(VirtualAlloc(nullptr, 1, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
        }
    }
    void Pass() {
        if (!m_needed) {
            return;
        }
        EnterCriticalSection(&m_pageSection);
        DWORD before = 0;
        if (!m_page || !VirtualProtect(const_cast<LONG*>(m_page), 1, PAGE_READWRITE, &before)) {
            __builtin_trap();  // other threads' stores could not be ordered: the handshakes would be unsound
        }
        InterlockedIncrement(m_page);
        VirtualProtect(const_cast<LONG*>(m_page), 1, PAGE_NOACCESS, &before);
        LeaveCriticalSection(&m_pageSection);
    }

  private:
    bool m_needed = false;
    CRITICAL_SECTION m_pageSection;  // guards the page's protection changes
    volatile LONG* m_page = nullptr;
};

}  // namespace

void ProcessWideBarrier() noexcept {
    FlushProcessWriteBuffers();
    static PageProtectionBarrier underWine;
    underWine.Pass();
}
#else
void ProcessWideBarrier() noexcept {
    FlushProcessWriteBuffers();
}
#endif

void PrepareProcessWideBarrier() noexcept {
    static const bool prepared = (ProcessWideBarrier(), true);
    (void)prepared;
}

}  // namespace ttmx
