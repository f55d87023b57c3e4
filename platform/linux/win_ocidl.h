// Connection points (outgoing interfaces) and ISupportErrorInfo, in Windows vtable order.
#pragma once

#include "platform/linux/win_com.h"

// Declared ahead because the two interfaces name each other: a point returns its container, and
// the container finds its points.
struct IConnectionPoint;
struct IConnectionPointContainer;
typedef IConnectionPoint* LPCONNECTIONPOINT;
typedef IConnectionPoint* PCONNECTIONPOINT;

// One live connection: the sink and the cookie that Advise gave for it. An enumerator hands out
// pUnk with a reference that the receiver must release.
struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};
typedef CONNECTDATA* PCONNECTDATA;
typedef CONNECTDATA* LPCONNECTDATA;

struct IEnumConnections : public IUnknown {
    // Can yield fewer entries than asked for, so callers go by pcFetched and not by cConnections.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, LPCONNECTDATA rgcd, ULONG* pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnections** ppEnum) = 0;
};
typedef IEnumConnections* LPENUMCONNECTIONS;

// Slot order is the binary contract: after the three IUnknown slots, Advise is the sixth. Adding,
// moving or removing a virtual, even a destructor, would shift later calls to the wrong slot.
struct IConnectionPoint : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    // The cookie is the caller's only handle on the connection and must be kept for Unadvise,
    // which takes no sink pointer.
    virtual HRESULT STDMETHODCALLTYPE Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** ppEnum) = 0;
};

// Same shape as IEnumConnections, but Next fills an array of interface pointers, each of which the
// caller releases.
struct IEnumConnectionPoints : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cConnections, LPCONNECTIONPOINT* ppCP, ULONG* pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cConnections) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** ppEnum) = 0;
};
typedef IEnumConnectionPoints* LPENUMCONNECTIONPOINTS;

struct IConnectionPointContainer : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    // riid names the outgoing interface the sink implements, not an interface of the container
    // itself.
    virtual HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};
typedef IConnectionPointContainer* LPCONNECTIONPOINTCONTAINER;

struct ISupportErrorInfo : public IUnknown {
    // The answer is S_OK or S_FALSE, and both pass SUCCEEDED, so compare with S_OK.
    virtual HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) = 0;
};

extern const IID IID_IEnumConnections;
extern const IID IID_IConnectionPoint;
extern const IID IID_IEnumConnectionPoints;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_ISupportErrorInfo;
