// The one description of the three interfaces, for late binding in the Linux build (Windows
// reads the registered type libraries). The type libraries say the same (standins/QvTTRTServer.idl,
// frame/QvTTMxServer.idl); a Windows test compares them (frame/type_library_test.cpp).
#include "services/tagtable.h"

namespace {

using comkit::DescribeMember;
using comkit::DispatchInterface;
using comkit::DispatchMember;
using comkit::DispatchParameter;
using Direction = comkit::ParameterDirection;
constexpr Direction kIn = Direction::kIn;
constexpr Direction kOut = Direction::kOut;
// Marks pvarTags of EnumTagsForTagPointByTag, the one argument in these tables that is described
// as carrying data both into and out of the call.
constexpr Direction kInOut = Direction::kInOut;
// Marks the argument that late binding hands back as the result of the call. Only
// GetAllServerPrefixes has one; the tag-table methods give their answers through by-reference
// arguments.
constexpr Direction kRetval = Direction::kRetval;

// Dispatch identifiers of the tag-table methods, in operation order.
constexpr DISPID kReadTagData = 1;
constexpr DISPID kGetAllTypes = 2;
constexpr DISPID kEnumData = 3;
constexpr DISPID kReadTagProperty = 4;
constexpr DISPID kGetAllAreaPrefixes = 5;
// The numbering runs on from the base interface instead of restarting at 1, so an inherited method
// has the same identifier on both tag-table interfaces and 6 to 9 exist on the derived one alone.
constexpr DISPID kEnumTagsForTagPointByTag = 6;
constexpr DISPID kReadTagPropertiesForTagPointByTag = 7;
constexpr DISPID kGetAvailableTagStates = 8;
constexpr DISPID kGetCurrentTagStates = 9;
// Reuses 1, which is also ReadTagData. That is no clash, because an identifier has to be unique
// only within one interface and IQvTTMx has a member table of its own.
constexpr DISPID kGetAllServerPrefixes = 1;

// Each parameter list follows the argument order of the method's declaration, since positional
// arguments are matched by place. A change of signature in the header has to be repeated here.
constexpr DispatchParameter kReadTagDataParameters[] = {{L"bstrTagName", kIn},
                                                        {L"pvarValue", kOut},
                                                        {L"plQuality", kOut},
                                                        {L"pdtTimeStamp", kOut},
                                                        {L"pbstrUnit", kOut}};
constexpr DispatchParameter kGetAllTypesParameters[] = {{L"bstrServerPrefix", kIn}, {L"pvarTypes", kOut}};
// The output stands third of four, with an input after it, so the outputs of a method cannot be
// taken to be its last arguments.
constexpr DispatchParameter kEnumDataParameters[] = {
    {L"lStartIndex", kIn}, {L"bstrServerPrefix", kIn}, {L"pvarTagNames", kOut}, {L"lMaxCount", kIn}};
// pvarPropertyName is an input although it is a VARIANT*. The direction has to be stated here
// because the pointer type alone does not show it; pvarTagNames of GetCurrentTagStates is the same
// case.
constexpr DispatchParameter kReadTagPropertyParameters[] = {
    {L"bstrTagName", kIn}, {L"pvarPropertyName", kIn}, {L"pvarValue", kOut}};
constexpr DispatchParameter kGetAllAreaPrefixesParameters[] = {{L"bstrServerPrefix", kIn},
                                                               {L"pvarAreaPrefixes", kOut}};
constexpr DispatchParameter kEnumTagsForTagPointByTagParameters[] = {
    {L"bstrServerPrefix", kIn}, {L"pvarTags", kInOut}, {L"lFlags", kIn}};
constexpr DispatchParameter kReadTagPropertiesForTagPointByTagParameters[] = {{L"bstrTagName", kIn},
                                                                              {L"pvarProperties", kOut}};
constexpr DispatchParameter kGetAvailableTagStatesParameters[] = {
    {L"bstrServerPrefix", kIn}, {L"lLanguageId", kIn}, {L"pvarStateIds", kOut}, {L"pvarStateNames", kOut}};
constexpr DispatchParameter kGetCurrentTagStatesParameters[] = {{L"bstrServerPrefix", kIn},
                                                                {L"lLanguageId", kIn},
                                                                {L"lFlags", kIn},
                                                                {L"pvarTagNames", kIn},
                                                                {L"pvarStates", kOut}};
constexpr DispatchParameter kGetAllServerPrefixesParameters[] = {
    {L"bOnlyRunningServers", kIn}, {L"bParanoidMode", kIn}, {L"pbstrServerPrefixes", kRetval}};

// One table serves both tag-table interfaces, so its order matters: the five methods of
// IQvTTRTServer come first, then the four that the derived interface adds. Each entry names its
// method through a member pointer, so a renamed or removed method stops the build here.
constexpr DispatchMember kTagTableMembers[] = {
    DescribeMember<&IQvTTRTServer::ReadTagData>(L"ReadTagData", kReadTagData, kReadTagDataParameters),
    DescribeMember<&IQvTTRTServer::GetAllTypes>(L"GetAllTypes", kGetAllTypes, kGetAllTypesParameters),
    DescribeMember<&IQvTTRTServer::EnumData>(L"EnumData", kEnumData, kEnumDataParameters),
    DescribeMember<&IQvTTRTServer::ReadTagProperty>(L"ReadTagProperty", kReadTagProperty,
                                                    kReadTagPropertyParameters),
    DescribeMember<&IQvTTRTServer::GetAllAreaPrefixes>(L"GetAllAreaPrefixes", kGetAllAreaPrefixes,
                                                       kGetAllAreaPrefixesParameters),
    DescribeMember<&IQvTTForLTORTApplications::EnumTagsForTagPointByTag>(
        L"EnumTagsForTagPointByTag", kEnumTagsForTagPointByTag, kEnumTagsForTagPointByTagParameters),
    DescribeMember<&IQvTTForLTORTApplications::ReadTagPropertiesForTagPointByTag>(
        L"ReadTagPropertiesForTagPointByTag", kReadTagPropertiesForTagPointByTag,
        kReadTagPropertiesForTagPointByTagParameters),
    DescribeMember<&IQvTTForLTORTApplications::GetAvailableTagStates>(
        L"GetAvailableTagStates", kGetAvailableTagStates, kGetAvailableTagStatesParameters),
    DescribeMember<&IQvTTForLTORTApplications::GetCurrentTagStates>(
        L"GetCurrentTagStates", kGetCurrentTagStates, kGetCurrentTagStatesParameters),
};
// Length of the leading part of kTagTableMembers that belongs to IQvTTRTServer. It has to change
// together with that part, or the base interface would lose a method or describe one it does not
// have.
constexpr std::size_t kRTServerMemberCount = 5;

constexpr DispatchMember kMxMembers[] = {
    DescribeMember<&IQvTTMx::GetAllServerPrefixes>(L"GetAllServerPrefixes", kGetAllServerPrefixes,
                                                   kGetAllServerPrefixesParameters),
};

// Sees just the first five entries, identifiers 1 to 5, ending with GetAllAreaPrefixes.
const DispatchInterface kRTServer{L"IQvTTRTServer", &IID_IQvTTRTServer,
                                  std::span<const DispatchMember>(kTagTableMembers, kRTServerMemberCount)};
// Takes the whole array, so the inherited methods are described along with identifiers 6 to 9.
const DispatchInterface kForLTORTApplications{L"IQvTTForLTORTApplications", &IID_IQvTTForLTORTApplications,
                                              kTagTableMembers};
const DispatchInterface kMx{L"IQvTTMx", &IID_IQvTTMx, kMxMembers};

}  // namespace

// The pointer is unnamed and not read; its static type alone selects the overload, so a null
// pointer of the right type will do. The returned reference is to an object with static storage
// duration.
const comkit::DispatchInterface& DispatchDescriptionOf(const IQvTTRTServer*) noexcept {
    return kRTServer;
}
// This overload must exist although the interface derives from IQvTTRTServer: without it a derived
// pointer would convert to the base and silently get the five-member description.
const comkit::DispatchInterface& DispatchDescriptionOf(const IQvTTForLTORTApplications*) noexcept {
    return kForLTORTApplications;
}
const comkit::DispatchInterface& DispatchDescriptionOf(const IQvTTMx*) noexcept {
    return kMx;
}
