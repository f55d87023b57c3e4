// Interface identifiers by type: IidOf<IFoo>() is the IID that IFoo is requested by.
//
// An interface becomes known to the kit through COMKIT_DECLARE_INTERFACE(IFoo, IID_IFoo), written
// at global namespace scope after IFoo's declaration. Asking for an interface that was never
// declared does not compile.
#pragma once

#include "platform/win32.h"

namespace comkit {

// Specialised once per interface by COMKIT_DECLARE_INTERFACE; no primary definition.
template <class T>
struct InterfaceTraits;

template <class T>
const IID& IidOf() {
    return InterfaceTraits<T>::Iid();
}

}  // namespace comkit

#define COMKIT_DECLARE_INTERFACE(Interface, IidConstant)           \
    template <>                                                    \
    struct comkit::InterfaceTraits<Interface> {                    \
        static const IID& Iid() noexcept { return (IidConstant); } \
    };

COMKIT_DECLARE_INTERFACE(IUnknown, IID_IUnknown)
COMKIT_DECLARE_INTERFACE(IDispatch, IID_IDispatch)
COMKIT_DECLARE_INTERFACE(IClassFactory, IID_IClassFactory)
COMKIT_DECLARE_INTERFACE(IConnectionPointContainer, IID_IConnectionPointContainer)
COMKIT_DECLARE_INTERFACE(IConnectionPoint, IID_IConnectionPoint)
COMKIT_DECLARE_INTERFACE(ISupportErrorInfo, IID_ISupportErrorInfo)
