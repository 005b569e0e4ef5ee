/*
 * Probes a loaded CLAP module. ProbeClapModule copies clap_entry, accepts only major version
 * kClapKnownMajor, calls init with the module's path in UTF-8, takes the plug-in factory and lists
 * its plug-ins, then always ends with deinit once init has succeeded. For each index,
 * ProbeDescriptor records the descriptor's texts, and ProbePlugin creates the plug-in with a host
 * that does nothing, inits it, reads its audio and note ports, and destroys it. Each call into
 * plug-in code is logged first and followed by ReinstallCrashFilter. Plug-in tables are copied
 * into local structs with CopyPluginData before any member is read.
 */
#include "probe/ModuleProbe.h"

#include "app/LogLine.h"
#include "crash/CrashHandler.h"
#include "probe/Clap.h"
#include "probe/PluginMemory.h"

#include <cstring>
#include <new>

namespace {

// The host each plug-in is created with: it offers no extension, and its
// requests do nothing, since the plug-in is never activated.
const void* CLAP_ABI HostGetExtension(const clap_host_t*, const char*) { return nullptr; }
// One function fills all three request slots of kHost, since none of them needs an answer here.
void CLAP_ABI HostRequest(const clap_host_t*) {}

// host_data is null and the url is empty; only name, vendor and version carry text.
const clap_host_t kHost = {
    CLAP_VERSION_INIT, nullptr, "Talvarine Plugin Scan Server", "Talvarine", "", "1.0",
    HostGetExtension, HostRequest, HostRequest, HostRequest,
};

// Every descriptor string goes through here: the plug-in's bytes are read with ReadPluginText and
// then converted from UTF-8.
CSharedStringW TextOf(const char* pointer)
{
    CSharedStringA bytes;
    ReadPluginText(pointer, bytes);
    return FromUtf8(bytes);
}

// The features, joined with '|': a null list or entry reads as the list's end.
CSharedStringW JoinFeatures(const char* const* features)
{
    CSharedStringW joined;
    joined.Assign(u"");
    // Stops at kMaxClapFeatures entries, at a null list, at an unreadable or null slot, or when an
    // append fails. For example {"instrument", "synthesizer", NULL} gives
    // "instrument|synthesizer", because the separator goes only before entries after the first.
    for (int i = 0; features && i < kMaxClapFeatures; ++i) {
        const char* feature = nullptr;
        // Each pointer slot is copied out of the plug-in's array rather than dereferenced in
        // place.
        if (!CopyPluginData(&feature, features + i, sizeof(feature)) || !feature)
            break;
        CSharedStringW text = TextOf(feature);
        if ((i > 0 && !joined.Append(u"|")) || !joined.Append(text.CStr()))
            break;
    }
    return joined;
}

// Pairs the plug-in with a one-argument function so CallReleaseStep, which takes a void* context,
// can run it through CallPlugin.
struct SPluginCall
{
    const clap_plugin_t* plugin;
    void(CLAP_ABI* function)(const clap_plugin_t*);
};

void CallPlugin(void* context)
{
    SPluginCall* call = static_cast<SPluginCall*>(context);
    call->function(call->plugin);
}

void ReadAudioPorts(const clap_plugin_t* plugin, const clap_plugin_audio_ports_t& ports, int index, bool input,
                    SAudioBuses& buses)
{
    const char16_t* side = input ? u"input" : u"output";
    LogInfo(u"Calling audio_ports.count(%i, %s)...\n", index, side);
    uint32_t count = ports.count(plugin, input);
    ReinstallCrashFilter();
    // The reported count is capped, so the loop below fills at most kMaxAudioBuses entries of
    // buses.channels.
    if (count > uint32_t(kMaxAudioBuses)) {
        LogWarn(u"Audio %s port count %u cut to %i\n", side, count, kMaxAudioBuses);
        count = kMaxAudioBuses;
    }
    buses.count = int(count);
    // With no get function the count is still recorded but no port is read. A port whose get fails
    // keeps its channels entry unchanged.
    for (uint32_t port = 0; port < count && ports.get; ++port) {
        LogInfo(u"Calling audio_ports.get(%i, %s, %u)...\n", index, side, port);
        clap_audio_port_info_t info;
        std::memset(&info, 0, sizeof(info));
        bool ok = ports.get(plugin, port, input, &info);
        ReinstallCrashFilter();
        if (!ok)
            continue;
        // Channel counts above INT32_MAX are clamped to INT32_MAX rather than wrapping negative.
        buses.channels[port] = info.channel_count > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(info.channel_count);
        // Only the first port flagged as main is kept, since later ones find buses.main no longer
        // negative.
        if ((info.flags & CLAP_AUDIO_PORT_IS_MAIN) && buses.main < 0)
            buses.main = int32_t(port);
    }
}

int32_t CountNotePorts(const clap_plugin_t* plugin, const clap_plugin_note_ports_t& ports, int index, bool input)
{
    LogInfo(u"Calling note_ports.count(%i, %s)...\n", index, input ? u"input" : u"output");
    uint32_t count = ports.count(plugin, input);
    ReinstallCrashFilter();
    return count > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(count);
}

// An extension's table, copied out of the plug-in's memory; false when it has none.
template <typename Table>
bool GetExtension(const clap_plugin_t* plugin, const clap_plugin_t& table, int index, const char* id,
                  const char16_t* name, Table& extension)
{
    // Zeroing first leaves every member null when there is no extension, which is what the
    // callers' count checks rely on.
    std::memset(&extension, 0, sizeof(extension));
    if (!table.get_extension)
        return false;
    LogInfo(u"Calling plugin.get_extension(%i, %s)...\n", index, name);
    const void* found = table.get_extension(plugin, id);
    ReinstallCrashFilter();
    // A non-null extension that cannot be copied counts as absent.
    return found && CopyPluginData(&extension, found, sizeof(extension));
}

// create → init → extensions → destroy, as the plug-in's interface requires.
void ProbePlugin(const clap_plugin_factory_t* factory, const clap_plugin_factory_t& table, const CSharedStringA& id,
                 int index, CModuleClass& entry)
{
    if (!table.create_plugin) {
        entry.error.Assign(u"The factory has no create_plugin");
        return;
    }
    LogInfo(u"Calling create_plugin(%i)...\n", index);
    // The id is the descriptor's own, read as raw bytes in ProbeDescriptor.
    const clap_plugin_t* plugin = table.create_plugin(factory, &kHost, id.CStr());
    ReinstallCrashFilter();
    clap_plugin_t calls;
    // With no readable plug-in there is nothing to destroy, so the probe returns here.
    if (!plugin || !CopyPluginData(&calls, plugin, sizeof(calls))) {
        entry.error.Assign(u"create_plugin gave no plug-in");
        return;
    }
    bool initialized = false;
    if (!calls.init) {
        entry.error.Assign(u"The plug-in has no init");
    } else {
        LogInfo(u"Calling plugin.init(%i)...\n", index);
        initialized = calls.init(plugin);
        ReinstallCrashFilter();
        if (!initialized)
            entry.error.Assign(u"plugin.init failed");
    }
    if (initialized) {
        clap_plugin_audio_ports_t audioPorts;
        if (GetExtension(plugin, calls, index, CLAP_EXT_AUDIO_PORTS, u"clap.audio-ports", audioPorts) &&
            audioPorts.count) {
            ReadAudioPorts(plugin, audioPorts, index, true, entry.inputs);
            ReadAudioPorts(plugin, audioPorts, index, false, entry.outputs);
        }
        clap_plugin_note_ports_t notePorts;
        if (GetExtension(plugin, calls, index, CLAP_EXT_NOTE_PORTS, u"clap.note-ports", notePorts) &&
            notePorts.count) {
            entry.midiInputs = CountNotePorts(plugin, notePorts, index, true);
            entry.midiOutputs = CountNotePorts(plugin, notePorts, index, false);
        }
    }
    // A plug-in that was created is destroyed, also when its init failed.
    if (calls.destroy) {
        // The destroy call is run through CallReleaseStep with this index, like the module's
        // deinit.
        SPluginCall destroy = {plugin, calls.destroy};
        CallReleaseStep(u"plugin.destroy", index, CallPlugin, &destroy);
    }
}

void ProbeDescriptor(const clap_plugin_factory_t* factory, const clap_plugin_factory_t& table, int index,
                     CModuleClass& entry)
{
    LogInfo(u"Calling get_plugin_descriptor(%i)...\n", index);
    const clap_plugin_descriptor_t* pointer = table.get_plugin_descriptor(factory, uint32_t(index));
    ReinstallCrashFilter();
    clap_plugin_descriptor_t descriptor;
    if (!pointer || !CopyPluginData(&descriptor, pointer, sizeof(descriptor))) {
        entry.error.Assign(u"No descriptor");
        return;
    }
    CSharedStringA id;
    // The id is kept as UTF-8 bytes because create_plugin needs it in that form, and its emptiness
    // is tested on those bytes.
    ReadPluginText(descriptor.id, id);
    entry.pluginId = FromUtf8(id);
    entry.name = TextOf(descriptor.name);
    entry.vendor = TextOf(descriptor.vendor);
    entry.version = TextOf(descriptor.version);
    entry.category = JoinFeatures(descriptor.features);
    entry.url = TextOf(descriptor.url);
    entry.manualUrl = TextOf(descriptor.manual_url);
    entry.supportUrl = TextOf(descriptor.support_url);
    entry.description = TextOf(descriptor.description);
    const clap_version_t& version = descriptor.clap_version;
    entry.clapVersion = ClapVersionText(version.major, version.minor, version.revision);
    // The descriptor's other fields are kept even without an id, but no plug-in is created.
    if (id.IsEmpty()) {
        entry.error.Assign(u"The descriptor has no id");
        return;
    }
    ProbePlugin(factory, table, id, index, entry);
}

void ListPlugins(const clap_plugin_factory_t* factory, const clap_plugin_factory_t& table, CModuleResult& result)
{
    uint32_t count = 0;
    if (table.get_plugin_count) {
        LogInfo(u"Calling get_plugin_count...\n");
        count = table.get_plugin_count(factory);
        ReinstallCrashFilter();
    }
    // Caps the number of classes at kMaxModuleClasses, whatever count the plug-in reports.
    if (count > uint32_t(kMaxModuleClasses)) {
        LogWarn(u"Plug-in count %u cut to %i\n", count, kMaxModuleClasses);
        count = kMaxModuleClasses;
    }
    // Without get_plugin_descriptor no entry is made, even when the count is non-zero.
    for (uint32_t index = 0; index < count && table.get_plugin_descriptor; ++index) {
        // An allocation failure ends the listing instead of throwing.
        CModuleClass* entry = new (std::nothrow) CModuleClass;
        if (!entry)
            break;
        ProbeDescriptor(factory, table, int(index), *entry);
        // On success result.classes owns the entry; when Add refuses it, the entry is freed here.
        if (!result.classes.Add(entry))
            delete entry;
    }
}

// The context is entry.deinit itself, cast back to its function type.
void Deinit(void* context)
{
    reinterpret_cast<void(CLAP_ABI*)(void)>(context)();
}

} // namespace

bool ProbeClapModule(HMODULE module, const CSharedStringW& path, CModuleResult& result)
{
    const void* exported = reinterpret_cast<const void*>(GetProcAddress(module, "clap_entry"));
    clap_plugin_entry_t entry;
    if (!exported) {
        result.error.Assign(u"clap_entry not found, not a CLAP plug-in");
        return false;
    }
    if (!CopyPluginData(&entry, exported, sizeof(entry))) {
        result.error.Assign(u"clap_entry is unreadable");
        return false;
    }
    const clap_version_t& version = entry.clap_version;
    result.clapVersion = ClapVersionText(version.major, version.minor, version.revision);
    // The version says how the rest is laid out: an unknown one gets no call.
    if (version.major != kClapKnownMajor) {
        // The entry's remaining members are never called, because their layout is only known for
        // this major version.
        result.error = Format(u"Unknown CLAP version %s", result.clapVersion);
        return false;
    }
    if (!entry.init || !entry.deinit || !entry.get_factory) {
        result.error.Assign(u"clap_entry lacks init, deinit or get_factory");
        return false;
    }
    CSharedStringA utf8Path = ToUtf8(path);
    LogInfo(u"Calling clap_entry.init...\n");
    // init receives the module's path converted to UTF-8.
    bool initialized = entry.init(utf8Path.CStr());
    ReinstallCrashFilter();
    if (!initialized) {
        // After a failed init the entry may not be called again, deinit included.
        result.error.Assign(u"clap_entry.init failed");
        return false;
    }

    LogInfo(u"Calling clap_entry.get_factory...\n");
    const void* factory = entry.get_factory(CLAP_PLUGIN_FACTORY_ID);
    ReinstallCrashFilter();
    clap_plugin_factory_t table;
    bool ok = false;
    if (!factory) {
        result.error.Assign(u"clap_entry.get_factory gave no plug-in factory");
    } else if (!CopyPluginData(&table, factory, sizeof(table))) {
        result.error.Assign(u"The plug-in factory is unreadable");
    } else {
        // Counts as success even when ListPlugins adds no class.
        ListPlugins(static_cast<const clap_plugin_factory_t*>(factory), table, result);
        ok = true;
    }
    // Runs on every path after a successful init, including a missing or unreadable factory.
    CallReleaseStep(u"clap_entry.deinit", -1, Deinit, reinterpret_cast<void*>(entry.deinit));
    return ok;
}
