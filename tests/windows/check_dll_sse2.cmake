# Disassembles lorvan.dll and requires the decoder's own functions to do
# their floating-point arithmetic in SSE2: an x87 add, multiply, divide,
# square root, remainder or rounding would compute in extended precision and
# change the output. x87 loads, stores and integer conversions remain (the
# 32-bit calling convention returns floats in st(0)), as do fabs and fchs:
# all exact. The runtime's own math routines are not the decoder's
# and are not looked at.
# Usage: cmake -DOBJDUMP=... -DDLL=... -P check_dll_sse2.cmake
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${DLL} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d failed on ${DLL}")
endif()

# Functions of namespace lorvan, file-local C++ functions and the exports.
set(own "^(__ZN6lorvan|__ZL|__ZN12_GLOBAL__N_|_INITdec$|_DecSoundFrame$|_DllMain@)")
set(arithmetic "^f(i?add|addp|i?sub|i?subr|subp|subrp|i?mul|mulp|i?div|i?divr|divp|divrp|sqrt|prem1?|rndint|scale|sin|cos|sincos|ptan|patan|2xm1|yl2x|yl2xp1)(s|l|t|ll)?$")

string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(function "")
set(own_count 0)
set(offenders)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ <([^>]+)>:$")
    set(function "${CMAKE_MATCH_1}")
    if(function MATCHES "${own}")
      math(EXPR own_count "${own_count} + 1")
    endif()
  elseif(function MATCHES "${own}" AND line MATCHES "^ *[0-9a-f]+:\t([a-z0-9]+)")
    set(mnemonic "${CMAKE_MATCH_1}")
    if(mnemonic MATCHES "${arithmetic}")
      list(APPEND offenders "${function}: ${mnemonic}")
    endif()
  endif()
endforeach()

# A stripped DLL would pass vacuously.
if(own_count LESS 10)
  message(FATAL_ERROR "only ${own_count} of the decoder's functions found in ${DLL}: is it stripped?")
endif()
if(offenders)
  list(REMOVE_DUPLICATES offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "x87 arithmetic in the decoder's code:\n  ${text}")
endif()
message(STATUS "${own_count} functions of the decoder, all with SSE2 arithmetic")
