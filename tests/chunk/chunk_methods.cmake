# The chunk's link check: a program generated from the class declaration in
# include/corvel/rt_chunk.h takes the address of every public method that is
# not on the pending list, so it links only when each has a definition; a
# second check fails when a pending method is defined or when no test calls
# one that is not pending.
find_program(VORTAN_PYTHON3 python3 REQUIRED)
set(chunk_methods_script ${CMAKE_CURRENT_SOURCE_DIR}/chunk/chunk_methods.py)
set(chunk_methods_header ${PROJECT_SOURCE_DIR}/include/corvel/rt_chunk.h)
set(chunk_methods_pending ${CMAKE_CURRENT_SOURCE_DIR}/chunk/chunk_methods_pending.txt)
set(chunk_methods_program ${CMAKE_CURRENT_BINARY_DIR}/chunk_method_links.cpp)
add_custom_command(OUTPUT ${chunk_methods_program}
  COMMAND ${VORTAN_PYTHON3} ${chunk_methods_script} generate ${chunk_methods_header} ${chunk_methods_pending}
          ${chunk_methods_program}
  DEPENDS ${chunk_methods_script} ${chunk_methods_header} ${chunk_methods_pending}
  COMMENT "Generating the chunk method link check")
add_executable(chunk_method_links ${chunk_methods_program})
target_link_libraries(chunk_method_links PRIVATE corvel)
add_test(NAME chunk.method_links COMMAND chunk_method_links)
add_test(NAME chunk.method_list
  COMMAND ${VORTAN_PYTHON3} ${chunk_methods_script} check ${chunk_methods_header} ${chunk_methods_pending}
          $<TARGET_FILE:corvel> ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(chunk.method_links chunk.method_list PROPERTIES LABELS chunk TIMEOUT 120)
