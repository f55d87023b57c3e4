// SAFEARRAY: the descriptor follows a 16-byte header that holds, as on Windows, the interface
// identifier of interface arrays (FADF_HAVEIID) or else the element type in its last four bytes
// (FADF_HAVEVARTYPE). The bounds are stored right-most dimension first and the data has the
// left-most dimension varying fastest.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/linux/winapi.h"

namespace {

// Builds, indexes, copies and frees multi-dimensional arrays whose elements may own strings,
// interface references or variants. Creation goes through Create, which zero-fills a descriptor
// block and a separate data block, so fresh cells can be cleared or overwritten without special
// cases. Element access turns indices into a byte offset with CellOffset, then lets CopyCell and
// ClearCell apply the ownership rules of the type that VartypeOf recovers from the descriptor. The
// lock count in the descriptor is the shared state: element reads and writes hold it while they
// work, and destruction is refused until each lock has been released.
constexpr std::size_t kHeaderBytes = 16;
// Highest count SafeArrayLock lets stand; the lock that would make it 65536 is undone and refused.
constexpr ULONG kMaxLocks = 65535;

// Bytes of one element of an array of `vt`, or 0 when arrays of it are not supported.
ULONG ElementSize(VARTYPE vt) {
    // The zero from the default case makes Create refuse the type, so a new element type must be
    // added here and, if it owns something, in FeaturesOf, ClearCell and CopyCell too.
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_ERROR:
        case VT_R4:
            return 4;
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_I8:
        case VT_UI8:
            return 8;
        case VT_BSTR:
            return sizeof(BSTR);
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return sizeof(IUnknown*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

// Sets exactly one of FADF_HAVEVARTYPE and FADF_HAVEIID. The two header forms overlap, since an
// interface identifier fills all 16 bytes, including the four that would hold the type.
USHORT FeaturesOf(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR:
            return FADF_HAVEVARTYPE | FADF_BSTR;
        case VT_UNKNOWN:
            return FADF_HAVEIID | FADF_UNKNOWN;
        case VT_DISPATCH:
            return FADF_HAVEIID | FADF_DISPATCH;
        case VT_VARIANT:
            return FADF_HAVEVARTYPE | FADF_VARIANT;
        default:
            return FADF_HAVEVARTYPE;
    }
}

DWORD* VartypeSlot(SAFEARRAY* psa) {
    return reinterpret_cast<DWORD*>(psa) - 1;
}

BYTE* BlockOf(SAFEARRAY* psa) {
    return reinterpret_cast<BYTE*>(psa) - kHeaderBytes;
}

IID* IidSlot(SAFEARRAY* psa) {
    return reinterpret_cast<IID*>(BlockOf(psa));
}

// The header slot is read only when its flag is set; in an interface array the same bytes are the
// tail of the identifier. Otherwise the ownership flags decide, and VT_EMPTY means that nothing
// identifies the type.
VARTYPE VartypeOf(SAFEARRAY* psa) {
    if (psa->fFeatures & FADF_HAVEVARTYPE) {
        return static_cast<VARTYPE>(*VartypeSlot(psa));
    }
    if (psa->fFeatures & FADF_BSTR) {
        return VT_BSTR;
    }
    if (psa->fFeatures & FADF_VARIANT) {
        return VT_VARIANT;
    }
    if (psa->fFeatures & FADF_DISPATCH) {
        return VT_DISPATCH;
    }
    if (psa->fFeatures & FADF_UNKNOWN) {
        return VT_UNKNOWN;
    }
    return VT_EMPTY;
}

// The bound of dimension `dimension` (0 = left-most).
const SAFEARRAYBOUND& BoundOf(const SAFEARRAY* psa, UINT dimension) {
    // Undoes the reversed storage order: with three dimensions, dimension 0 is rgsabound[2] and
    // dimension 2 is rgsabound[0].
    return psa->rgsabound[psa->cDims - 1 - dimension];
}

// Number of cells, or false on overflow.
bool CellCount(const SAFEARRAY* psa, std::size_t& cells) {
    cells = 1;
    for (UINT d = 0; d < psa->cDims; ++d) {
        std::size_t count = BoundOf(psa, d).cElements;
        // Dividing first detects the overflow before the multiplication can wrap. A count of zero
        // skips the division and makes the product zero, so an array with an empty dimension has
        // no cells.
        if (count != 0 && cells > std::numeric_limits<std::size_t>::max() / count) {
            return false;
        }
        cells *= count;
    }
    return true;
}

// Takes indices left-most first and gives a byte offset into pvData. With 3 by 4 elements of 4
// bytes and lower bounds of 0, indices (2, 1) give cell 2 * 1 + 1 * 3 = 5 and offset 20.
HRESULT CellOffset(SAFEARRAY* psa, const LONG* indices, std::size_t& offset) {
    std::size_t cell = 0;
    std::size_t stride = 1;
    for (UINT d = 0; d < psa->cDims; ++d) {
        const SAFEARRAYBOUND& bound = BoundOf(psa, d);
        // Widened before subtracting, so that extreme indices and negative lower bounds cannot
        // overflow. With a lower bound of -5, index -3 becomes 2.
        long long index = static_cast<long long>(indices[d]) - bound.lLbound;
        if (index < 0 || index >= static_cast<long long>(bound.cElements)) {
            return DISP_E_BADINDEX;
        }
        cell += static_cast<std::size_t>(index) * stride;
        stride *= bound.cElements;
    }
    offset = cell * psa->cbElements;
    return S_OK;
}

// Releases what the cell owns. Strings and interface pointers are also reset to null, so clearing
// such a cell twice does no harm; plain values are left as they are.
void ClearCell(VARTYPE vt, void* cell) {
    switch (vt) {
        case VT_BSTR:
            SysFreeString(*static_cast<BSTR*>(cell));
            *static_cast<BSTR*>(cell) = nullptr;
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (auto* unknown = *static_cast<IUnknown**>(cell)) {
                unknown->Release();
            }
            *static_cast<IUnknown**>(cell) = nullptr;
            break;
        case VT_VARIANT:
            VariantClear(static_cast<VARIANT*>(cell));
            break;
        default:
            break;
    }
}

// Copies one element into zero-filled or cleared storage.
HRESULT CopyCell(VARTYPE vt, const void* source, void* target, ULONG size) {
    switch (vt) {
        case VT_BSTR: {
            BSTR text = *static_cast<const BSTR*>(source);
            // The length is passed explicitly because a BSTR may contain embedded zeros. A null
            // string stays null and is not taken for a failed allocation.
            BSTR copy = text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr;
            if (text && !copy) {
                return E_OUTOFMEMORY;
            }
            *static_cast<BSTR*>(target) = copy;
            return S_OK;
        }
        case VT_UNKNOWN:
        case VT_DISPATCH: {
            IUnknown* unknown = *static_cast<IUnknown* const*>(source);
            if (unknown) {
                unknown->AddRef();
            }
            *static_cast<IUnknown**>(target) = unknown;
            return S_OK;
        }
        case VT_VARIANT:
            VariantInit(static_cast<VARIANT*>(target));
            return VariantCopy(static_cast<VARIANT*>(target), static_cast<const VARIANT*>(source));
        default:
            std::memcpy(target, source, size);
            return S_OK;
    }
}

// A descriptor with bounds in dimension order, and zero-filled data.
SAFEARRAY* Create(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds) {
    ULONG size = ElementSize(vt);
    // The upper limit is what the USHORT field cDims can hold; a larger count would be cut off
    // when stored.
    if (size == 0 || cDims == 0 || cDims > 0xFFFF || !bounds) {
        return nullptr;
    }
    // SAFEARRAY already contains one bound, so only the remaining cDims - 1 are added.
    std::size_t descriptorBytes = sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<BYTE*>(std::calloc(1, kHeaderBytes + descriptorBytes));
    if (!block) {
        return nullptr;
    }
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kHeaderBytes);
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = FeaturesOf(vt);
    psa->cbElements = size;
    if (psa->fFeatures & FADF_HAVEIID) {
        *IidSlot(psa) = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
    } else {
        *VartypeSlot(psa) = vt;
    }
    for (UINT d = 0; d < cDims; ++d) {
        // Callers give bounds left-most first and the descriptor keeps them reversed, as BoundOf
        // expects: for two dimensions, bounds[0] goes to rgsabound[1].
        psa->rgsabound[cDims - 1 - d] = bounds[d];
    }
    std::size_t cells = 0;
    // Checks both the cell count and its product with the element size. An empty array still gets
    // room for one element, because calloc may return null for a size of zero and that would look
    // like a failure.
    if (!CellCount(psa, cells) || cells > std::numeric_limits<std::size_t>::max() / size ||
        !(psa->pvData = std::calloc(cells ? cells : 1, size))) {
        std::free(block);
        return nullptr;
    }
    return psa;
}

}  // namespace

SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    return Create(vt, cDims, rgsabound);
}

SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    SAFEARRAY* psa = Create(vt, 1, &bound);
    if (psa) {
        // Only a mark: the data is still a block of its own, so SafeArrayDestroy treats vectors
        // like other arrays.
        psa->fFeatures |= FADF_CREATEVECTOR;
    }
    return psa;
}

HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) {
        return S_OK;
    }
    // Tested before anything is released, so a refused call leaves the array intact and the caller
    // still owns it.
    if (__atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE) > 0) {
        return DISP_E_ARRAYISLOCKED;
    }
    VARTYPE vt = VartypeOf(psa);
    std::size_t cells = 0;
    // The result can be ignored because Create rejects bounds whose product overflows.
    CellCount(psa, cells);
    auto* data = static_cast<BYTE*>(psa->pvData);
    for (std::size_t i = 0; data && i < cells; ++i) {
        ClearCell(vt, data + i * psa->cbElements);
    }
    std::free(psa->pvData);
    // The allocation starts at the header, 16 bytes before psa, so psa itself must not be passed
    // to free.
    std::free(BlockOf(psa));
    return S_OK;
}

UINT WINAPI SafeArrayGetDim(SAFEARRAY* psa) {
    return psa ? psa->cDims : 0;
}

UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa ? psa->cbElements : 0;
}

HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound) {
        return E_INVALIDARG;
    }
    // Dimensions count from 1 here, with 1 the left-most, while BoundOf counts from 0.
    if (nDim == 0 || nDim > psa->cDims) {
        return DISP_E_BADINDEX;
    }
    *plLbound = BoundOf(psa, nDim - 1).lLbound;
    return S_OK;
}

HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound) {
        return E_INVALIDARG;
    }
    if (nDim == 0 || nDim > psa->cDims) {
        return DISP_E_BADINDEX;
    }
    const SAFEARRAYBOUND& bound = BoundOf(psa, nDim - 1);
    *plUbound = static_cast<LONG>(static_cast<long long>(bound.lLbound) + bound.cElements - 1);
    return S_OK;
}

HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt) {
        return E_INVALIDARG;
    }
    VARTYPE vt = VartypeOf(psa);
    if (vt == VT_EMPTY) {
        return DISP_E_BADVARTYPE;
    }
    *pvt = vt;
    return S_OK;
}

HRESULT WINAPI SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) {
        return E_INVALIDARG;
    }
    // Adds first and checks the result, so concurrent callers cannot both take the last free
    // place; the one that goes over takes its increment back.
    if (__atomic_add_fetch(&psa->cLocks, 1, __ATOMIC_ACQ_REL) > kMaxLocks) {
        __atomic_sub_fetch(&psa->cLocks, 1, __ATOMIC_ACQ_REL);
        return E_UNEXPECTED;
    }
    return S_OK;
}

HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) {
        return E_INVALIDARG;
    }
    ULONG locks = __atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE);
    do {
        // Checked again on each round, since a failed exchange reloads locks with the current
        // count. This keeps a surplus unlock from wrapping the count below zero.
        if (locks == 0) {
            return E_UNEXPECTED;
        }
    } while (!__atomic_compare_exchange_n(&psa->cLocks, &locks, locks - 1, false, __ATOMIC_ACQ_REL,
                                          __ATOMIC_ACQUIRE));
    return S_OK;
}

// A successful call leaves the array locked until SafeArrayUnaccessData, and SafeArrayDestroy
// fails in between. When locking fails the caller gets a null pointer.
HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void HUGEP** ppvData) {
    if (!psa || !ppvData) {
        return E_INVALIDARG;
    }
    HRESULT hr = SafeArrayLock(psa);
    *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
    return hr;
}

HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}

// Gives a pointer into the array's own data, not a copy, and takes no lock. On failure the output
// is left unchanged.
HRESULT WINAPI SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
    if (!psa || !rgIndices || !ppvData) {
        return E_INVALIDARG;
    }
    std::size_t offset = 0;
    HRESULT hr = CellOffset(psa, rgIndices, offset);
    if (FAILED(hr)) {
        return hr;
    }
    *ppvData = static_cast<BYTE*>(psa->pvData) + offset;
    return S_OK;
}

// The caller receives its own string copy, interface reference or variant and must release it.
// Whatever pv held before is overwritten without being freed.
HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices || !pv) {
        return E_INVALIDARG;
    }
    std::size_t offset = 0;
    // Done before locking, so a bad index can return without an unlock.
    HRESULT hr = CellOffset(psa, rgIndices, offset);
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(hr = SafeArrayLock(psa))) {
        return hr;
    }
    hr = CopyCell(VartypeOf(psa), static_cast<BYTE*>(psa->pvData) + offset, pv, psa->cbElements);
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices) {
        return E_INVALIDARG;
    }
    VARTYPE vt = VartypeOf(psa);
    // Strings and interfaces are passed as themselves, everything else by address.
    bool byValue = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
    // Null is a valid string or interface and stores a null cell; for other types it would be an
    // address to read from.
    if (!pv && !byValue) {
        return E_INVALIDARG;
    }
    std::size_t offset = 0;
    HRESULT hr = CellOffset(psa, rgIndices, offset);
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(hr = SafeArrayLock(psa))) {
        return hr;
    }
    void* cell = static_cast<BYTE*>(psa->pvData) + offset;
    if (vt == VT_VARIANT) {
        hr = VariantCopy(static_cast<VARIANT*>(cell), static_cast<const VARIANT*>(pv));
    } else if (byValue) {
        alignas(void*) BYTE replacement[sizeof(void*)];
        // pv is itself the string or interface pointer, so its address serves as the source cell.
        // The copy is made before the old element is cleared: a failed allocation keeps the old
        // value, and storing the interface already in the cell cannot drop its last reference
        // first.
        hr = CopyCell(vt, &pv, replacement, psa->cbElements);
        if (SUCCEEDED(hr)) {
            ClearCell(vt, cell);
            // Moves ownership of the new copy into the cell, so replacement must not be released
            // afterwards.
            std::memcpy(cell, replacement, sizeof(void*));
        }
    } else {
        std::memcpy(cell, pv, psa->cbElements);
    }
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT WINAPI SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut) {
        return E_INVALIDARG;
    }
    *ppsaOut = nullptr;
    // A null source counts as success and yields a null copy.
    if (!psa) {
        return S_OK;
    }
    VARTYPE vt = VartypeOf(psa);
    SAFEARRAY* copy = nullptr;
    try {
        std::vector<SAFEARRAYBOUND> inOrder(psa->cDims);
        for (UINT d = 0; d < psa->cDims; ++d) {
            // Create reverses the bounds it is given, so they are first put back in left-most
            // order; passing rgsabound directly would swap the dimensions.
            inOrder[d] = BoundOf(psa, d);
        }
        copy = Create(vt, psa->cDims, inOrder.data());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    std::size_t cells = 0;
    CellCount(psa, cells);
    auto* from = static_cast<const BYTE*>(psa->pvData);
    auto* to = static_cast<BYTE*>(copy->pvData);
    // Source and copy have the same bounds and layout, so cells can be copied in storage order
    // without computing indices.
    for (std::size_t i = 0; i < cells; ++i) {
        HRESULT hr = CopyCell(vt, from + i * psa->cbElements, to + i * psa->cbElements, psa->cbElements);
        if (FAILED(hr)) {
            // Cells not reached yet are still zero, so destroying the partial copy releases just
            // the elements already copied.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}
