// Critical sections: a std::recursive_mutex and a spin count, constructed in the caller's opaque
// storage. A thread that finds the section taken tries again up to the spin count before it
// sleeps: sections that guard a short look-up are usually free again within that time, and
// sleeping and waking costs far more than the look-up.
#include <mutex>
#include <new>

#include "platform/linux/winapi.h"

namespace {

struct Section {
    std::recursive_mutex mutex;
    DWORD spinCount = 0;
};

static_assert(sizeof(Section) <= sizeof(CRITICAL_SECTION::opaque), "CRITICAL_SECTION too small");
static_assert(alignof(Section) <= alignof(CRITICAL_SECTION), "CRITICAL_SECTION misaligned");

Section& SectionOf(LPCRITICAL_SECTION section) {
    return *std::launder(reinterpret_cast<Section*>(section->opaque));
}

inline void PauseWhileSpinning() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    InitializeCriticalSectionAndSpinCount(lpCriticalSection, 0);
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
    Section* section = new (lpCriticalSection->opaque) Section();
    section->spinCount = dwSpinCount;
    return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    Section& section = SectionOf(lpCriticalSection);
    for (DWORD i = 0; i < section.spinCount; ++i) {
        if (section.mutex.try_lock()) {
            return;
        }
        PauseWhileSpinning();
    }
    section.mutex.lock();
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    return SectionOf(lpCriticalSection).mutex.try_lock() ? TRUE : FALSE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    SectionOf(lpCriticalSection).mutex.unlock();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    SectionOf(lpCriticalSection).~Section();
}
