# ZV_HEAP_SHIM: every program of the build allocates from the partitioned
# heap. Sanitizers bring allocators of their own, and pointers of two
# allocators must never meet, so the two cannot be combined.

if(ZV_HEAP_SHIM AND (ZV_SANITIZE_ADDRESS OR ZV_SANITIZE_THREAD))
  message(FATAL_ERROR "ZV_HEAP_SHIM cannot be combined with a sanitizer: "
                      "configure with -DZV_HEAP_SHIM=OFF")
endif()

function(zv_collect_executables dir out)
  set(found)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    # A program that replaces operator new itself keeps the C library's
    # allocator (ZV_PLATFORM_ALLOCATOR).
    get_target_property(platform ${target} ZV_PLATFORM_ALLOCATOR)
    if(type STREQUAL "EXECUTABLE" AND NOT platform)
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    zv_collect_executables(${subdir} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Called at the end of the top-level CMakeLists, once every program exists.
function(zv_link_heap_shim_everywhere)
  if(NOT ZV_HEAP_SHIM)
    return()
  endif()
  zv_collect_executables(${CMAKE_SOURCE_DIR} programs)
  foreach(program ${programs})
    # The property, not target_link_libraries: some programs use the plain
    # signature, which cannot be mixed with the keyword one.
    set_property(TARGET ${program} APPEND PROPERTY LINK_LIBRARIES zv_heap_shim)
  endforeach()
endfunction()
