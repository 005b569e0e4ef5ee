#pragma once

// The VST3 interfaces the probe calls, from the pure C declarations of Debian's
// dpf-source (include path /usr/share/dpf/distrho/src). An object is a pointer
// to its table of functions; the tables below are those of the interfaces as a
// module lays them out: IUnknown's three functions first, then each base's.

#include "travesty/component.h"
#include "travesty/factory.h"
#include "travesty/host.h"

struct SVst3FactoryTable
{
    v3_funknown unknown;
    v3_plugin_factory factory;
};

struct SVst3Factory2Table
{
    v3_funknown unknown;
    v3_plugin_factory factory;
    v3_plugin_factory_2 factory2;
};

struct SVst3Factory3Table
{
    v3_funknown unknown;
    v3_plugin_factory factory;
    v3_plugin_factory_2 factory2;
    v3_plugin_factory_3 factory3;
};

struct SVst3ComponentTable
{
    v3_funknown unknown;
    v3_plugin_base base;
    v3_component component;
};

struct SVst3HostApplicationTable
{
    v3_funknown unknown;
    v3_host_application application;
};

// What a module exports. InitDll and ExitDll take and return nothing but a
// flag; with no arguments the x86 calling conventions do not differ.
using Vst3InitDll = bool (*)();
using Vst3ExitDll = bool (*)();
using Vst3GetPluginFactory = void* (V3_API*)();

// The category of the classes that are processors, which the probe instantiates.
constexpr char kVst3AudioModuleClass[] = "Audio Module Class";

static_assert(sizeof(v3_factory_info) == 64 + 256 + 128 + 4, "PFactoryInfo");
static_assert(sizeof(v3_class_info) == 16 + 4 + 32 + 64, "PClassInfo");
static_assert(sizeof(v3_class_info_2) == 16 + 4 + 32 + 64 + 4 + 128 + 64 * 3, "PClassInfo2");
static_assert(sizeof(v3_class_info_3) == 16 + 4 + 32 + 128 + 4 + 128 + 128 * 3, "PClassInfoW");
static_assert(sizeof(v3_bus_info) == 4 * 3 + 256 + 4 * 2, "BusInfo");
