// The plant that the demo host's main job and most tests run over (SimulatedPlant::MakeDefault).
#include "standins/simulated_plant.h"

#include <memory>
#include <utility>

namespace ttmx::standins {
namespace {

// The state is a number that should match one given to AddTagState for the same server; this
// function does not check it.
TagRecord MakeTag(comkit::CComVariant value, std::wstring_view unit, LONG state) {
    TagRecord tag;
    tag.value = std::move(value);
    tag.unit = unit;
    tag.state = state;
    // The fraction of a DATE is the time of day, so .5 is noon.
    tag.timeStamp = 45000.5;  // a fixed moment, so answers are reproducible
    return tag;
}

// Gives a server the three states that the tags below refer to by number.
void AddStandardStates(SimulatedPlant& plant, std::wstring_view server) {
    plant.AddTagState(server, 0, L"Normal");
    plant.AddTagState(server, 1, L"Alarm");
    plant.AddTagState(server, 2, L"Disabled");
}

}  // namespace

// Builds a new plant on each call, so one test's changes do not reach another's. Tests compare
// these names, values and server order literally, so an edit here has to be carried over to them.
std::shared_ptr<SimulatedPlant> SimulatedPlant::MakeDefault() {
    auto plant = std::make_shared<SimulatedPlant>();

    // Two computers make this a redundant server: either host name leads to Plant7.
    plant->AddServer(L"Plant7", L"PC7A", L"PC7B");
    plant->SetTag(L"Plant7", L"Motor1.Speed", MakeTag(comkit::CComVariant(1450.0), L"rpm", 0));
    plant->SetTag(L"Plant7", L"Motor1.Current", MakeTag(comkit::CComVariant(12.5), L"A", 0));
    // State 1 is Alarm, and a switch has no engineering unit.
    plant->SetTag(L"Plant7", L"Valve3.Open", MakeTag(comkit::CComVariant(true), L"", 1));
    plant->AddProperty(L"Plant7", L"Motor1.Speed", L"Description",
                       comkit::CComVariant(L"Speed of motor 1").Get());
    plant->AddProperty(L"Plant7", L"Motor1.Speed", L"HighLimit", comkit::CComVariant(1500.0).Get());
    plant->AddProperty(L"Plant7", L"Motor1.Current", L"Description",
                       comkit::CComVariant(L"Current of motor 1").Get());
    plant->AddAreaPrefix(L"Plant7", L"Hall1");
    plant->AddAreaPrefix(L"Plant7", L"Hall2");
    plant->AddType(L"Plant7", L"Analog");
    plant->AddType(L"Plant7", L"Digital");
    AddStandardStates(*plant, L"Plant7");

    // Also redundant, but with a single tag and no properties.
    plant->AddServer(L"Plant8", L"PC8A", L"PC8B");
    plant->SetTag(L"Plant8", L"Boiler1.Pressure", MakeTag(comkit::CComVariant(8.2), L"bar", 0));
    plant->AddType(L"Plant8", L"Analog");
    plant->AddAreaPrefix(L"Plant8", L"BoilerHouse");
    AddStandardStates(*plant, L"Plant8");

    // Has one computer, so the record's second computer name stays empty.
    plant->AddServer(L"Plant9", L"PC9");
    plant->SetTag(L"Plant9", L"Tank1.Level", MakeTag(comkit::CComVariant(73.25), L"%", 0));
    // State 2 is Disabled, so the default plant has a tag in each of the three states.
    plant->SetTag(L"Plant9", L"Pump2.Running", MakeTag(comkit::CComVariant(false), L"", 2));
    plant->AddProperty(L"Plant9", L"Tank1.Level", L"Description",
                       comkit::CComVariant(L"Level of tank 1").Get());
    plant->AddType(L"Plant9", L"Analog");
    plant->AddType(L"Plant9", L"Digital");
    plant->AddAreaPrefix(L"Plant9", L"Yard");
    AddStandardStates(*plant, L"Plant9");
    return plant;
}

}  // namespace ttmx::standins
