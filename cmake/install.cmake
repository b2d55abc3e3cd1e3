# What `cmake --install` puts on a system, in three components that are the three
# Debian packages: tensimar (the program, its man page and desktop files), dbftool
# (the tool and its man page) and dev (the engine as a library for other programs:
# headers under include/tensimar/, static libraries, the CMake package TensimarDbf
# and the pkg-config file tensimar-dbf).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The engine's layers, lowest first. Static only: the engine has no stable ABI to
# keep for a shared library, and a program links what it uses.
set(engine_targets platform dataset dbf_storage dbf_expr dbf_index dbf)
set(engine_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/tensimar)
set(engine_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/TensimarDbf)
set(engine_libs "")
foreach(target ${engine_targets})
  # libplatform.a and libdataset.a would be too common names in a system's libdir.
  set_target_properties(${target} PROPERTIES OUTPUT_NAME tensimar_${target})
  list(PREPEND engine_libs -ltensimar_${target})
endforeach()
# The headers keep their paths under include/tensimar: "dbf/dbf.h" works the same.
target_include_directories(platform INTERFACE $<INSTALL_INTERFACE:${engine_include_dir}>)
target_compile_features(platform INTERFACE cxx_std_20)
# In the tree and installed alike, a program links TensimarDbf::dbf.
add_library(TensimarDbf::dbf ALIAS dbf)

# The headers dbf/dbf.h includes, directly or not, and no other: the rest of the
# layers' headers are the engine's own.
function(tensimar_header_closure header out)
  set(seen "")
  set(pending ${header})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    file(STRINGS ${PROJECT_SOURCE_DIR}/${current} includes REGEX "^#include \"[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND pending ${included})
    endforeach()
  endwhile()
  # Configure again when a header's includes change.
  list(TRANSFORM seen PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE paths)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${paths})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

tensimar_header_closure(dbf/dbf.h engine_headers)
foreach(header ${engine_headers})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${engine_include_dir}/${folder} COMPONENT dev)
endforeach()

install(TARGETS ${engine_targets} EXPORT TensimarDbfTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(EXPORT TensimarDbfTargets NAMESPACE TensimarDbf:: DESTINATION ${engine_cmake_dir}
        COMPONENT dev)
configure_package_config_file(cmake/TensimarDbfConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TensimarDbfConfig.cmake INSTALL_DESTINATION ${engine_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TensimarDbfConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TensimarDbfConfig.cmake
        ${PROJECT_BINARY_DIR}/TensimarDbfConfigVersion.cmake
        DESTINATION ${engine_cmake_dir} COMPONENT dev)

# The prefix is the one installed to, known only at install time (--prefix).
list(JOIN engine_libs " " engine_libs)
set(install_prefix "@CMAKE_INSTALL_PREFIX@")
configure_file(cmake/tensimar-dbf.pc.in ${PROJECT_BINARY_DIR}/tensimar-dbf.pc.in @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/tensimar-dbf.pc.in\"
                             \"${PROJECT_BINARY_DIR}/tensimar-dbf.pc\" @ONLY)" COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/tensimar-dbf.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(TARGETS dbftool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dbftool)
install(FILES man/dbftool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT dbftool)

if(TARGET tensimar)
  install(FILES man/tensimar.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tensimar)
  install(FILES ui/fr.vantelis.tensimar.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
          COMPONENT tensimar)
endif()
