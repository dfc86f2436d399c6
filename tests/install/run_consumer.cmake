# Installs the build tree into a scratch prefix, builds the consumer against
# that copy alone and checks what it prints. Run by ctest with
# -DBUILD_DIR, -DSOURCE_DIR, -DSCRATCH and -DCXX_FLAGS.
file(REMOVE_RECURSE ${SCRATCH})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${SCRATCH}/prefix)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${SCRATCH}/build
    -DCMAKE_PREFIX_PATH=${SCRATCH}/prefix -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS})
run(${CMAKE_COMMAND} --build ${SCRATCH}/build)
run(${SCRATCH}/build/consumer)
# Totals of the first two years for MAP 500, seed 12345 (the same years the
# generator tests hold to the bit).
set(expected "0 539.744\n1 545.534\n")
if(NOT last_output STREQUAL expected)
  message(FATAL_ERROR "consumer printed:\n${last_output}\nexpected:\n${expected}")
endif()
# The installed program writes NetCDF through the module installed with it,
# found from its own folder (nothing of the build tree is beside it).
run(${SCRATCH}/prefix/bin/ombrix --seed=1 --start=2003-08-01 --format=netcdf --output=${SCRATCH}/s.nc 1 500)
if(NOT EXISTS ${SCRATCH}/s.nc)
  message(FATAL_ERROR "the installed program wrote no NetCDF file")
endif()
file(REMOVE_RECURSE ${SCRATCH})
