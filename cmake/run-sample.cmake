# Runs vorndal on a copy of the sample packet (its message file and control
# files) in a fresh directory, then shows
# each index file it made, record by record: the bytes, and the header block
# and conference byte they stand for.
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
file(COPY "${PACKET}/MESSAGES.DAT" "${PACKET}/CONTROL.DAT" "${PACKET}/TOREADER.EXT"
     DESTINATION "${WORKDIR}")

execute_process(COMMAND ${EMULATOR} "${VORNDAL}" WORKING_DIRECTORY "${WORKDIR}"
                RESULT_VARIABLE status)
message("vorndal exit status: ${status}")

file(GLOB indexes RELATIVE "${WORKDIR}" "${WORKDIR}/*.NDX")
list(SORT indexes)
foreach(name IN LISTS indexes)
  file(READ "${WORKDIR}/${name}" hex HEX)
  message("${WORKDIR}/${name}:")
  string(REGEX MATCHALL ".........." records "${hex}")
  foreach(r IN LISTS records)
    string(REGEX REPLACE "(..)(..)(..)(..)(..)" "\\1;\\2;\\3;\\4;\\5" b "${r}")
    list(GET b 0 b0)
    list(GET b 1 b1)
    list(GET b 2 b2)
    list(GET b 3 b3)
    list(GET b 4 b4)
    # An MBF single: 1.mantissa times 2 to the power (exponent - 129).
    math(EXPR block "(0x800000 | (0x${b2} & 0x7F) << 16 | 0x${b1} << 8 | 0x${b0}) >> (152 - 0x${b3})")
    math(EXPR conf "0x${b4}")
    message("  ${b0} ${b1} ${b2} ${b3} ${b4}   header at block ${block}, conference byte ${conf}")
  endforeach()
endforeach()

if(NOT status EQUAL 0)
  message(FATAL_ERROR "vorndal failed")
endif()
