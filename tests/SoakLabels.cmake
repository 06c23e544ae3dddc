# The long soak runs carry the label "soak": the quick test command leaves them
# out (ctest -LE soak) and CI runs them on their own (ctest -L soak).
set_tests_properties(
  "Soak.ConsoleLoggerHoldsItsDescriptorsAndMemoryOver100000Passes"
  "WindowUnderPressure.TwoHundredRowsForAThousandTicksHoldDescriptorsAndMemory"
  "ReportSoak.AMillionOneLineProcessesTakeLessThanAGibibyte"
  PROPERTIES LABELS soak)
