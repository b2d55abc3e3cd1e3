# The layers of the tree, lowest first:
#   platform -> dataset -> dbf/storage -> dbf/expr -> dbf/index -> dbf -> app -> ui
# A layer's sources see only the headers of their own folder and of the layers they
# link to: each layer's include root in the build tree holds links to exactly its
# own headers, and the roots reach a target only through target_link_libraries. So
# a header of a higher layer is not found, and including one fails to build.

# Gives target the include root of the folder (relative to the source tree). With
# TOP_ONLY only the headers directly in the folder are linked, not its subfolders,
# which are layers of their own.
function(tensimar_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 layer "TOP_ONLY" "" "")
  set(root "${PROJECT_BINARY_DIR}/layers/${target}")
  file(REMOVE_RECURSE "${root}")
  if(layer_TOP_ONLY)
    file(MAKE_DIRECTORY "${root}/${folder}")
    file(GLOB headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.h")
    foreach(header ${headers})
      get_filename_component(name "${header}" NAME)
      file(CREATE_LINK "${header}" "${root}/${folder}/${name}" SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent "${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${root}/${parent}")
    file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${root}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${root}>")
endfunction()
