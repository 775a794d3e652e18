# Checks of the shim from outside: the exported names of the server, and
# programs no one here wrote running on the heap through the preload
# library.

set(zv_preload "LD_PRELOAD=$<TARGET_FILE:zv_heap_preload>")

if(TARGET ziveziverovu OR EXISTS ${CMAKE_SOURCE_DIR}/webdriver/CMakeLists.txt)
  add_test(NAME heap_shim_exports
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_exports.sh
                   $<TARGET_FILE:ziveziverovu> ${ZV_HEAP_SHIM_EXPORTS})
  set_tests_properties(heap_shim_exports PROPERTIES TIMEOUT 60)
endif()

find_program(ZV_PYTHON3 python3)
if(ZV_PYTHON3)
  add_test(NAME heap_preload_python
           COMMAND env ${zv_preload} ${ZV_PYTHON3}
                   ${CMAKE_CURRENT_LIST_DIR}/preload_workload.py)
  set_tests_properties(heap_preload_python PROPERTIES TIMEOUT 300)
endif()

add_test(NAME heap_preload_sort
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/preload_sort.sh
                 $<TARGET_FILE:zv_heap_preload>)
set_tests_properties(heap_preload_sort PROPERTIES TIMEOUT 300)

find_program(ZV_STRESS_NG stress-ng)
if(ZV_STRESS_NG)
  add_test(NAME heap_preload_stress_ng
           COMMAND env ${zv_preload} ${ZV_STRESS_NG} --malloc 4
                   --malloc-ops 200000 --timeout 60s --quiet)
  set_tests_properties(heap_preload_stress_ng PROPERTIES TIMEOUT 300)
endif()
