# A driver that crashes in the first boot: the second boot still runs, and the command's exit
# status says a boot crashed. Called with SIM, MACHINE, SCENARIO and IMAGE defined.
execute_process(COMMAND ${SIM} ${MACHINE} --scenario ${SCENARIO} --boot-order-image ${IMAGE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 3)
  message(FATAL_ERROR "status ${rc}, expected 3:\n${out}\n${err}")
endif()
if(NOT out MATCHES "end: crashed in CrashDxe: SIGSEGV at 0x0 \\(instruction CrashDxe\\+0x[0-9a-f]+\\)")
  message(FATAL_ERROR "the first boot's crash is not reported:\n${out}")
endif()
if(NOT out MATCHES "== boot 2 ==" OR NOT out MATCHES "end: reached the end of the driver phase")
  message(FATAL_ERROR "the second boot did not run to its end:\n${out}")
endif()
