# Configures and builds the fuzz target with clang in its own build directory,
# writes the seed corpus and runs libFuzzer: a fixed seed, a fresh corpus every
# run and a fixed number of runs (bounded by a time as well), so that a
# finding is one and can be replayed. Fails on a crash, a leak or a build
# error; prints the number of executions.
#   cmake -DTF_ROOT=<source root> -DFUZZ_BUILD=<dir> -DCLANGXX=<clang++> -DCLANGC=<clang>
#         -DSECONDS=<n> -DSUPPRESSIONS=<lsan.supp> -P run_fuzz.cmake
if(NOT DEFINED RUNS)
  set(RUNS 20000)
endif()
foreach(var TF_ROOT FUZZ_BUILD CLANGXX CLANGC SECONDS SUPPRESSIONS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzz.cmake: ${var} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}")
  endif()
endfunction()

run("configuring the fuzz target" ${CMAKE_COMMAND} -S ${TF_ROOT}/tests/texture/fuzz -B ${FUZZ_BUILD}
    -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_C_COMPILER=${CLANGC} -DTF_ROOT=${TF_ROOT})
run("building the fuzz target" ${CMAKE_COMMAND} --build ${FUZZ_BUILD} -j 4)

set(target ${FUZZ_BUILD}/fuzz_texture)
set(seeds ${FUZZ_BUILD}/seeds)
set(corpus ${FUZZ_BUILD}/corpus)
set(artifacts ${FUZZ_BUILD}/artifacts)
file(REMOVE_RECURSE ${seeds} ${artifacts} ${corpus})
file(MAKE_DIRECTORY ${seeds} ${corpus} ${artifacts})
set(lsan "LSAN_OPTIONS=suppressions=${SUPPRESSIONS}:print_suppressions=0")
run("writing the seeds" ${CMAKE_COMMAND} -E env TF_FUZZ_WRITE_SEEDS=${seeds} ${lsan} ${target})
file(GLOB seedFiles ${seeds}/*)
list(LENGTH seedFiles seedCount)
if(seedCount LESS 10)
  message(FATAL_ERROR "only ${seedCount} seed files were written")
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ${lsan}
          ${target} -seed=1 -runs=${RUNS} -max_total_time=${SECONDS} -close_fd_mask=1 -max_len=65536
          -rss_limit_mb=4096 -malloc_limit_mb=4096 -artifact_prefix=${artifacts}/ ${corpus} ${seeds}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX MATCH "Done [0-9]+ runs in [0-9]+ second" done "${out}")
string(REGEX MATCH "fuzz_texture: [^\n]*" counts "${out}")
file(GLOB found ${artifacts}/*)
if(NOT status EQUAL 0 OR done STREQUAL "" OR found)
  string(LENGTH "${out}" length)
  if(length GREATER 8000)
    math(EXPR from "${length} - 8000")
    string(SUBSTRING "${out}" ${from} 8000 out)
  endif()
  message(FATAL_ERROR "fuzzing failed: status ${status}, artifacts: ${found}\n${out}")
endif()
message("${done}s, ${seedCount} seeds; ${counts}")
