# The project's version as a header for the code (TalvarineVersion.h, on the
# include path of every target that links scan_client_core) and as a version
# resource for each program or DLL that asks for one.
set(TALVARINE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/TalvarineVersion.h.in ${TALVARINE_GENERATED_DIR}/TalvarineVersion.h @ONLY)

# talvarine_version_resource(target "description" file-name APP|DLL)
function(talvarine_version_resource target description file_name kind)
  set(TALVARINE_FILE_DESCRIPTION "${description}")
  set(TALVARINE_FILE_NAME "${file_name}")
  if(kind STREQUAL DLL)
    set(TALVARINE_FILE_TYPE VFT_DLL)
  else()
    set(TALVARINE_FILE_TYPE VFT_APP)
  endif()
  set(rc ${TALVARINE_GENERATED_DIR}/${target}.version.rc)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/VersionInfo.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
