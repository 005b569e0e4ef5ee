/*
 * Probes a loaded VST3 module through the C forms of its function tables, in the order a host
 * uses: GetPluginFactory is looked up, InitDll runs, then the factory's info is read, its classes
 * are listed, the factory is released and ExitDll runs. Each class gets a CModuleClass filled from
 * getClassInfo and its richer forms. Classes in the processor category are then created,
 * initialized with a static host context, asked for their buses, terminated and released. Tables
 * are copied out of plug-in memory with CopyPluginData rather than read through the pointer. Calls
 * into the plug-in are logged before they run and followed by ReinstallCrashFilter.
 */
#include "probe/ModuleProbe.h"

#include "app/LogLine.h"
#include "crash/CrashHandler.h"
#include "probe/PluginMemory.h"
#include "probe/Vst3.h"

#include <cstring>
#include <new>

namespace {

// The name HostGetName copies into the plug-in's 128-unit field.
const char16_t kHostName[] = u"Talvarine Plugin Scan Server";

// The host context handed to initialize: it answers its name and refuses the
// rest. One static object, never counted, so a plug-in that keeps it (or
// releases it once too often) holds nothing that goes away.
v3_result V3_API HostQueryInterface(void* self, const v3_tuid iid, void** object)
{
    // Both interfaces it answers are this same object, so self is handed back unchanged; a null id
    // or any other id gets V3_NO_INTERFACE, with the out pointer cleared.
    if (!object)
        return v3_result(V3_INVALID_ARG);
    if (iid && (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_host_application_iid))) {
        *object = self;
        return V3_OK;
    }
    *object = nullptr;
    return v3_result(V3_NO_INTERFACE);
}

// Fills both the ref and the unref slot of kHostTable: nothing is counted, and 1 is reported every
// time.
uint32_t V3_API HostReference(void*) { return 1; }

v3_result V3_API HostGetName(void*, v3_str_128 name)
{
    if (!name)
        return v3_result(V3_INVALID_ARG);
    static_assert(sizeof(kHostName) / sizeof(char16_t) <= 128, "the name fits the plug-in's field");
    // The loop runs over the whole array, so the terminating zero is copied as well; each UTF-16
    // unit is stored as the field's int16_t.
    for (size_t i = 0; i < sizeof(kHostName) / sizeof(char16_t); ++i)
        name[i] = int16_t(kHostName[i]);
    return V3_OK;
}

// The host creates nothing for a plug-in; the out pointer is cleared whenever one is given.
v3_result V3_API HostCreateInstance(void*, v3_tuid, v3_tuid, void** object)
{
    if (object)
        *object = nullptr;
    return v3_result(V3_NOT_IMPLEMENTED);
}

// Laid out as SVst3HostApplicationTable: the three IUnknown slots, then getName and
// createInstance.
const SVst3HostApplicationTable kHostTable = {
    {HostQueryInterface, HostReference, HostReference},
    {HostGetName, HostCreateInstance},
};
// An object is a pointer to its table, so the address of this one-field struct is what initialize
// receives as the context.
struct SHostApplication
{
    const SVst3HostApplicationTable* table;
};
SHostApplication HostApplication = {&kHostTable};

v3_funknown** HostContext() { return reinterpret_cast<v3_funknown**>(&HostApplication); }

// An object's table of functions, copied out of the plug-in's memory. False
// (and the table zeroed) when the object or its table pointer is null or unreadable.
template <typename Table>
bool ReadTable(void* object, Table& table)
{
    // The object's first word is its table pointer; both it and the table it points to are copied
    // rather than dereferenced.
    const void* pointer = nullptr;
    if (!CopyPluginData(&pointer, object, sizeof(pointer)))
        return CopyPluginData(&table, nullptr, sizeof(table));
    return CopyPluginData(&table, pointer, sizeof(table));
}

// Reads at most size bytes of a fixed 8-bit field, then converts that text from UTF-8.
CSharedStringW Utf8Field(const char* field, int size) { return FromUtf8(FixedText(field, size)); }

// Carries the object and its unref through CallReleaseStep's single context pointer to Release.
struct SRelease
{
    void* object;
    uint32_t (V3_API* unref)(void*);
};

void Release(void* context)
{
    SRelease* release = static_cast<SRelease*>(context);
    release->unref(release->object);
}

// Releases the object through its own table; nothing when it has no release.
void ReleaseObject(const char16_t* name, int index, void* object, const v3_funknown& unknown)
{
    if (!object || !unknown.unref)
        return;
    SRelease release = {object, unknown.unref};
    CallReleaseStep(name, index, Release, &release);
}

// The same arrangement as SRelease, for the component's terminate.
struct STerminate
{
    void* component;
    v3_result (V3_API* terminate)(void*);
};

void Terminate(void* context)
{
    STerminate* call = static_cast<STerminate*>(context);
    call->terminate(call->component);
}

// One direction of audio buses: the channels of each, and the first main one.
void ReadAudioBuses(void* component, const SVst3ComponentTable& table, int index, int32_t direction,
                    SAudioBuses& buses)
{
    const char16_t* side = direction == V3_INPUT ? u"input" : u"output";
    LogInfo(u"Calling getBusCount(%i, audio, %s)...\n", index, side);
    int32_t count = table.component.get_bus_count(component, V3_AUDIO, direction);
    ReinstallCrashFilter();
    // A negative count reads as none; a count over kMaxAudioBuses is cut, so at most that many
    // entries of buses.channels are written.
    if (count < 0)
        count = 0;
    if (count > kMaxAudioBuses) {
        LogWarn(u"Audio %s bus count %i cut to %i\n", side, count, kMaxAudioBuses);
        count = kMaxAudioBuses;
    }
    buses.count = count;
    for (int32_t bus = 0; bus < count; ++bus) {
        if (!table.component.get_bus_info)
            break;
        LogInfo(u"Calling getBusInfo(%i, audio, %s, %i)...\n", index, side, bus);
        v3_bus_info info;
        // Zeroed first, so fields the plug-in leaves unset read as zero.
        std::memset(&info, 0, sizeof(info));
        v3_result answer = table.component.get_bus_info(component, V3_AUDIO, direction, bus, &info);
        ReinstallCrashFilter();
        // A bus whose info call fails keeps its previous channels entry and cannot become the main
        // bus.
        if (answer != V3_OK)
            continue;
        // Negative channel counts are stored as 0. Only the first bus typed main is taken, which
        // needs buses.main to start below zero: with bus 0 aux, bus 1 main and bus 2 main, main
        // ends as 1.
        buses.channels[bus] = info.channel_count < 0 ? 0 : info.channel_count;
        if (info.bus_type == V3_MAIN && buses.main < 0)
            buses.main = bus;
    }
}

// Event buses are only counted, not described; a negative count becomes 0.
int32_t CountEventBuses(void* component, const SVst3ComponentTable& table, int index, int32_t direction)
{
    const char16_t* side = direction == V3_INPUT ? u"input" : u"output";
    LogInfo(u"Calling getBusCount(%i, event, %s)...\n", index, side);
    int32_t count = table.component.get_bus_count(component, V3_EVENT, direction);
    ReinstallCrashFilter();
    return count < 0 ? 0 : count;
}

// Creates the processor, initializes it with the host context, reads its buses,
// terminates and releases it, as a host does before it would process.
void ProbeComponent(void* factory, const SVst3FactoryTable& table, const v3_tuid classId, int index,
                    CModuleClass& entry)
{
    // Each failure records its reason in entry.error; once the component exists, every path out of
    // this function releases it.
    if (!table.factory.create_instance) {
        entry.error.Assign(u"The factory has no createInstance");
        return;
    }
    LogInfo(u"Calling createInstance(%i)...\n", index);
    void* component = nullptr;
    v3_result answer = table.factory.create_instance(factory, classId, v3_component_iid, &component);
    ReinstallCrashFilter();
    if (answer != V3_OK || !component) {
        entry.error = Format(u"createInstance gave no component, result 0x%.8X", uint32_t(answer));
        return;
    }
    SVst3ComponentTable componentTable;
    // An unreadable table is left zeroed, so the release call below finds no unref and does
    // nothing.
    if (!ReadTable(component, componentTable) || !componentTable.base.initialize) {
        entry.error.Assign(u"The component has no initialize");
        ReleaseObject(u"release", index, component, componentTable.unknown);
        return;
    }
    LogInfo(u"Calling initialize(%i)...\n", index);
    answer = componentTable.base.initialize(component, HostContext());
    ReinstallCrashFilter();
    if (answer != V3_OK) {
        entry.error = Format(u"initialize failed, result 0x%.8X", uint32_t(answer));
        ReleaseObject(u"release", index, component, componentTable.unknown);
        return;
    }
    // get_bus_count is checked once here because ReadAudioBuses and CountEventBuses call it
    // unchecked; ReadAudioBuses checks get_bus_info itself.
    if (componentTable.component.get_bus_count) {
        ReadAudioBuses(component, componentTable, index, V3_INPUT, entry.inputs);
        ReadAudioBuses(component, componentTable, index, V3_OUTPUT, entry.outputs);
        entry.midiInputs = CountEventBuses(component, componentTable, index, V3_INPUT);
        entry.midiOutputs = CountEventBuses(component, componentTable, index, V3_OUTPUT);
    } else {
        entry.error.Assign(u"The component has no getBusCount");
    }
    // terminate runs whenever initialize succeeded, even when the buses could not be read, and
    // always before the release.
    if (componentTable.base.terminate) {
        STerminate terminate = {component, componentTable.base.terminate};
        CallReleaseStep(u"terminate", index, Terminate, &terminate);
    }
    ReleaseObject(u"release", index, component, componentTable.unknown);
}

// The class's facts from getClassInfo, then from the richer forms when the
// factory has them: UTF-16 texts from IPluginFactory3, 8-bit from IPluginFactory2.
void ProbeClass(void* factory, const SVst3FactoryTable& table, void* factory2, const SVst3Factory2Table& table2,
                void* factory3, const SVst3Factory3Table& table3, int index, CModuleClass& entry)
{
    LogInfo(u"Calling getClassInfo(%i)...\n", index);
    v3_class_info info;
    std::memset(&info, 0, sizeof(info));
    v3_result answer = table.factory.get_class_info(factory, index, &info);
    ReinstallCrashFilter();
    if (answer != V3_OK) {
        entry.error = Format(u"getClassInfo failed, result 0x%.8X", uint32_t(answer));
        return;
    }
    // These basic facts stay on the entry even when the richer forms below fail.
    entry.pluginId = Vst3ClassIdText(info.class_id);
    entry.cardinality = info.cardinality;
    // The category is also kept in 8-bit form, for the exact comparison at the end.
    CSharedStringA category = FixedText(info.category, int(sizeof(info.category)));
    entry.classCategory = FromUtf8(category);
    entry.name = Utf8Field(info.name, int(sizeof(info.name)));

    bool detailed = false;
    // The UTF-16 form is tried first; getClassInfo2 is asked only when that form is missing or
    // fails, so the two never both fill the entry.
    if (factory3 && table3.factory3.get_class_info_utf16) {
        LogInfo(u"Calling getClassInfoUnicode(%i)...\n", index);
        v3_class_info_3 info3;
        std::memset(&info3, 0, sizeof(info3));
        answer = table3.factory3.get_class_info_utf16(factory3, index, &info3);
        ReinstallCrashFilter();
        if (answer == V3_OK) {
            detailed = true;
            // 64 is the field's length in UTF-16 units, 128 bytes by the size check in Vst3.h; an
            // empty UTF-16 name leaves the 8-bit name in place.
            CSharedStringW name = FixedUnits(info3.name, 64);
            if (!name.IsEmpty())
                entry.name = name;
            entry.classFlags = info3.class_flags;
            // The sub-categories field is 8-bit even in the UTF-16 form.
            entry.category = Utf8Field(info3.sub_categories, int(sizeof(info3.sub_categories)));
            entry.vendor = FixedUnits(info3.vendor, 64);
            entry.version = FixedUnits(info3.version, 64);
            entry.sdkVersion = FixedUnits(info3.sdk_version, 64);
        }
    }
    if (!detailed && factory2 && table2.factory2.get_class_info_2) {
        LogInfo(u"Calling getClassInfo2(%i)...\n", index);
        v3_class_info_2 info2;
        std::memset(&info2, 0, sizeof(info2));
        answer = table2.factory2.get_class_info_2(factory2, index, &info2);
        ReinstallCrashFilter();
        if (answer == V3_OK) {
            entry.classFlags = info2.class_flags;
            entry.category = Utf8Field(info2.sub_categories, int(sizeof(info2.sub_categories)));
            entry.vendor = Utf8Field(info2.vendor, int(sizeof(info2.vendor)));
            entry.version = Utf8Field(info2.version, int(sizeof(info2.version)));
            entry.sdkVersion = Utf8Field(info2.sdk_version, int(sizeof(info2.sdk_version)));
        }
    }

    // Only an exact match with the processor category instantiates the class, and the category
    // compared is the basic one from getClassInfo.
    if (std::strcmp(category.CStr(), kVst3AudioModuleClass) == 0)
        ProbeComponent(factory, table, info.class_id, index, entry);
}

// Asks the factory for a richer interface; null when it has none.
void* QueryFactory(void* factory, const SVst3FactoryTable& table, const char16_t* name, const v3_tuid iid)
{
    if (!table.unknown.query_interface)
        return nullptr;
    LogInfo(u"Calling queryInterface(%s)...\n", name);
    void* object = nullptr;
    // An interface returned here holds a reference, which ListClasses releases at its end.
    v3_result answer = table.unknown.query_interface(factory, iid, &object);
    ReinstallCrashFilter();
    return answer == V3_OK ? object : nullptr;
}

void ListClasses(void* factory, const SVst3FactoryTable& table, CModuleResult& result)
{
    void* factory2 = QueryFactory(factory, table, u"IPluginFactory2", v3_plugin_factory_2_iid);
    void* factory3 = QueryFactory(factory, table, u"IPluginFactory3", v3_plugin_factory_3_iid);
    SVst3Factory2Table table2;
    SVst3Factory3Table table3;
    // An interface whose table cannot be read is dropped. table2 and table3 are only used where
    // their pointer survives, because ProbeClass checks the pointer before it touches the table.
    if (factory2 && !ReadTable(factory2, table2))
        factory2 = nullptr;
    if (factory3 && !ReadTable(factory3, table3))
        factory3 = nullptr;

    int32_t count = 0;
    // Without num_classes the count stays 0 and no class is listed.
    if (table.factory.num_classes) {
        LogInfo(u"Calling countClasses...\n");
        count = table.factory.num_classes(factory);
        ReinstallCrashFilter();
    }
    // A negative count lists nothing; a count over kMaxModuleClasses is cut to that limit.
    if (count < 0)
        count = 0;
    if (count > kMaxModuleClasses) {
        LogWarn(u"Class count %i cut to %i\n", count, kMaxModuleClasses);
        count = kMaxModuleClasses;
    }
    // Without get_class_info no entry is made. Otherwise each index gets an entry, which is kept
    // even when its probe failed and deleted only when the list refuses it.
    for (int32_t index = 0; index < count && table.factory.get_class_info; ++index) {
        CModuleClass* entry = new (std::nothrow) CModuleClass;
        if (!entry)
            break;
        ProbeClass(factory, table, factory2, table2, factory3, table3, index, *entry);
        if (!result.classes.Add(entry))
            delete entry;
    }

    // Released in the reverse order of the queries, before the caller releases the factory itself.
    if (factory3)
        ReleaseObject(u"release(IPluginFactory3)", -1, factory3, table3.unknown);
    if (factory2)
        ReleaseObject(u"release(IPluginFactory2)", -1, factory2, table2.unknown);
}

// GetProcAddress hands back every export as one generic function type.
template <typename Function>
Function FindExport(HMODULE module, const char* name)
{
    // GetProcAddress's result goes through void* to the wanted pointer type; a missing export
    // stays null.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The context is the ExitDll pointer itself, carried through CallReleaseStep's void* context.
void ExitModule(void* context)
{
    reinterpret_cast<Vst3ExitDll>(context)();
}

} // namespace

// Returns true once the factory's table has been read, whatever the classes gave; module-level
// failures are written to result.error.
bool ProbeVst3Module(HMODULE module, CModuleResult& result)
{
    // The entry is looked up before any call: a library without it is not a
    // VST3 module, and none of its functions runs.
    Vst3GetPluginFactory getFactory = FindExport<Vst3GetPluginFactory>(module, "GetPluginFactory");
    if (!getFactory) {
        result.error.Assign(u"GetPluginFactory not found, not a VST3 module");
        return false;
    }
    // The module API wants InitDll before anything else; modules built on the
    // SDK's framework crash in getClassInfo when a host skips it.
    Vst3InitDll initDll = FindExport<Vst3InitDll>(module, "InitDll");
    // ExitDll is looked up now but runs only after the factory has been released.
    Vst3ExitDll exitDll = FindExport<Vst3ExitDll>(module, "ExitDll");
    if (initDll) {
        LogInfo(u"Calling InitDll...\n");
        bool initialized = initDll();
        ReinstallCrashFilter();
        if (!initialized) {
            // A module whose InitDll failed gets no further call, ExitDll included.
            result.error.Assign(u"InitDll failed");
            return false;
        }
    }

    LogInfo(u"Calling GetPluginFactory...\n");
    void* factory = getFactory();
    ReinstallCrashFilter();
    SVst3FactoryTable table;
    bool ok = false;
    // A null or unreadable factory still leads to ExitDll below, but no class is listed.
    if (!factory) {
        result.error.Assign(u"GetPluginFactory returned NULL");
    } else if (!ReadTable(factory, table)) {
        result.error.Assign(u"The factory's interface is unreadable");
    } else {
        if (table.factory.get_factory_info) {
            LogInfo(u"Calling getFactoryInfo...\n");
            v3_factory_info info;
            std::memset(&info, 0, sizeof(info));
            v3_result answer = table.factory.get_factory_info(factory, &info);
            ReinstallCrashFilter();
            if (answer == V3_OK) {
                result.vendor = Utf8Field(info.vendor, int(sizeof(info.vendor)));
                result.url = Utf8Field(info.url, int(sizeof(info.url)));
                result.email = Utf8Field(info.email, int(sizeof(info.email)));
                result.flags = info.flags;
            }
        }
        ListClasses(factory, table, result);
        // The factory is released before ExitDll, so the module's own clean-up comes last.
        ReleaseObject(u"release(factory)", -1, factory, table.unknown);
        ok = true;
    }
    // ExitDll runs on every path past InitDll: when InitDll is absent, and also when the factory
    // was null or unreadable.
    if (exitDll)
        CallReleaseStep(u"ExitDll", -1, ExitModule, reinterpret_cast<void*>(exitDll));
    return ok;
}
