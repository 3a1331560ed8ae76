# The stream replay host: LVS1 streams through the module's two exports. Part
# of the tests, and of the Linux cross builds that tests/cross runs under qemu.
add_executable(lorvan_replay ${CMAKE_CURRENT_LIST_DIR}/lvs_replay.c)
target_link_libraries(lorvan_replay PRIVATE lorvan)
