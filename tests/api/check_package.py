#!/usr/bin/env python3
"""The package as a host receives it: scripts/package makes the archive, which is
unzipped into an empty folder outside the build tree; every file is there, every
binary imports only system DLLs, the DLLs export the C interface by plain names
and the import libraries name them; then scan-plugins.exe and the C test program
of both builds run from that folder, under Wine.

    check_package.py REPO BUILD_ROOT
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

REPO, BUILD_ROOT = sys.argv[1:3]
failures = []


def check(good, what):
    if not good:
        failures.append(what)
        print("FAILED: " + what, flush=True)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(arguments, folder, timeout=900):
    result = subprocess.run(arguments, cwd=folder, capture_output=True, text=True, errors="replace", timeout=timeout)
    return result.returncode, result.stdout, result.stderr


version = re.search(r"project\(TalvarineScanServer VERSION ([0-9.]+)",
                    open(os.path.join(REPO, "CMakeLists.txt")).read()).group(1)
name = "TalvarineScanServer-%s-windows" % version
code, out, err = run([os.path.join(REPO, "scripts", "package")], REPO, timeout=3600)
check(code == 0, "scripts/package ends well: " + err[-2000:])
archive = os.path.join(REPO, "dist", name + ".zip")
check(out.strip().splitlines()[-1:] == [archive], "scripts/package names the archive: " + out[-500:])

expected = {name + "/" + file for file in [
    "TalvarineScanServer.x64.exe", "TalvarineScanServer.x86.exe", "scan-plugins.exe",
    "TalvarineScanClient.x64.dll", "TalvarineScanClient.x86.dll",
    "lib/TalvarineScanClient.x64.dll.a", "lib/TalvarineScanClient.x64.lib",
    "lib/TalvarineScanClient.x86.dll.a", "lib/TalvarineScanClient.x86.lib",
    "include/talvarine_scan.h", "README.md", "LICENSE", "THIRD-PARTY-NOTICES"]}

# Outside the build tree and the repository, as a host's machine has it.
unpacked = tempfile.mkdtemp(prefix="talvarine-package-")
try:
    with zipfile.ZipFile(archive) as package:
        check(set(package.namelist()) == expected,
              "the archive holds exactly the shipped files: extra %s, missing %s" %
              (sorted(set(package.namelist()) - expected), sorted(expected - set(package.namelist()))))
        package.extractall(unpacked)
    folder = os.path.join(unpacked, name)

    # Only DLLs every Windows has: no MinGW runtime beside the programs.
    system = {"kernel32.dll", "user32.dll", "gdi32.dll", "gdiplus.dll", "ole32.dll", "shell32.dll", "version.dll",
              "msvcrt.dll", "advapi32.dll"}
    exports = ["tscan_api_version", "tscan_block", "tscan_cancel", "tscan_close", "tscan_free", "tscan_last_error", "tscan_open",
               "tscan_progress", "tscan_read_catalog", "tscan_start", "tscan_summary", "tscan_version", "tscan_wait"]
    for arch, prefix in (("x64", "x86_64"), ("x86", "i686")):
        objdump = prefix + "-w64-mingw32-objdump"
        for file in ["TalvarineScanServer.%s.exe" % arch, "TalvarineScanClient.%s.dll" % arch] + (
                ["scan-plugins.exe"] if arch == "x64" else []):
            dump = subprocess.run([objdump, "-p", os.path.join(folder, file)], capture_output=True, text=True).stdout
            imports = {line.split(":", 1)[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line}
            check(imports and imports <= system, "%s imports only system DLLs: %s" % (file, sorted(imports - system)))
            if file.endswith(".dll"):
                table = dump[dump.find("[Ordinal/Name Pointer] Table"):]
                named = sorted(re.findall(r"^\s*\[\s*\d+\]\s+(\w+)\s*$", table.split("\n\n")[0], re.M))
                check(named == exports, "%s exports the C interface by plain names: %s" % (file, named))
        # Stripping the debug information keeps the servers' headers, imports and manifest.
        server = os.path.join(folder, "TalvarineScanServer.%s.exe" % arch)
        code, out, err = run([sys.executable, os.path.join(REPO, "tests", "pe", "check_pe.py"), objdump, arch, server],
                             folder)
        check(code == 0, "the packaged %s server's headers: %s%s" % (arch, out, err))
        # An MSVC linker looks for _tscan_open in a 32-bit import library (cdecl), tscan_open in a 64-bit one.
        symbols = subprocess.run([shutil.which("llvm-nm-14") or "llvm-nm", os.path.join(
            folder, "lib", "TalvarineScanClient.%s.lib" % arch)], capture_output=True, text=True).stdout
        decorated = ("_" if arch == "x86" else "") + "tscan_open"
        check(re.search(r"\b__imp_%s\b" % decorated, symbols) is not None,
              "TalvarineScanClient.%s.lib names __imp_%s" % (arch, decorated))

    # scan-plugins from the package, with the package's servers, over fixtures of both bitnesses.
    code, out, err = run(["wine", os.path.join(folder, "scan-plugins.exe"), "--version"], folder)
    check((code, out.strip()) == (0, "scan-plugins " + version), "scan-plugins --version: %d %r %r" % (code, out, err))
    plugins = os.path.join(unpacked, "plugins")
    os.mkdir(plugins)
    for arch in ("x64", "x86"):
        shutil.copy(os.path.join(BUILD_ROOT, arch, "bin", "fixtures", "synth.dll"),
                    os.path.join(plugins, "synth-%s.dll" % arch))
    catalogue = os.path.join(unpacked, "plugins.json")
    code, out, err = run(["wine", os.path.join(folder, "scan-plugins.exe"), "--json", "--catalog",
                          windows_path(catalogue), windows_path(plugins)], folder)
    check(code == 0 and '"ok": 2' in out, "scan-plugins from the package scans both bitnesses: %d %s %s" %
          (code, out, err))
    check(os.path.exists(catalogue), "scan-plugins from the package writes the catalogue")

    # The C test program of each build, beside the package's DLLs and servers.
    for arch in ("x64", "x86"):
        program = os.path.join(folder, "capi-tests.%s.exe" % arch)
        shutil.copy(os.path.join(BUILD_ROOT, arch, "bin", "capi-tests.exe"), program)
        code, out, err = run(["wine", program, windows_path(os.path.join(BUILD_ROOT, arch, "bin", "fixtures"))],
                             folder)
        check(code == 0, "capi-tests (%s) from the package: %d\n%s%s" % (arch, code, out[-3000:], err[-1000:]))
finally:
    shutil.rmtree(unpacked, ignore_errors=True)

print("package: %s" % ("%d failure(s)" % len(failures) if failures else "passed"))
sys.exit(1 if failures else 0)
