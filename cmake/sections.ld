/* Start and end symbols of the framework's registration sections, whose names are not C identifiers. */
SECTIONS {
  .ixor_GetErrorIndex : { PROVIDE_HIDDEN(__ixor_GetErrorIndex_start = .); KEEP(*(.ixor_GetErrorIndex)) PROVIDE_HIDDEN(__ixor_GetErrorIndex_end = .); }
  .ixor_GetErrDesc : { PROVIDE_HIDDEN(__ixor_GetErrDesc_start = .); KEEP(*(.ixor_GetErrDesc)) PROVIDE_HIDDEN(__ixor_GetErrDesc_end = .); }
  .ixor_GetErrHandlers : { PROVIDE_HIDDEN(__ixor_GetErrHandlers_start = .); KEEP(*(.ixor_GetErrHandlers)) PROVIDE_HIDDEN(__ixor_GetErrHandlers_end = .); }
  .ixor_GetCompIndex : { PROVIDE_HIDDEN(__ixor_GetCompIndex_start = .); KEEP(*(.ixor_GetCompIndex)) PROVIDE_HIDDEN(__ixor_GetCompIndex_end = .); }
  .ixor_GetCompReg : { PROVIDE_HIDDEN(__ixor_GetCompReg_start = .); KEEP(*(.ixor_GetCompReg)) PROVIDE_HIDDEN(__ixor_GetCompReg_end = .); }
  .ixor_GetTypeBlobs : { PROVIDE_HIDDEN(__ixor_GetTypeBlobs_start = .); KEEP(*(.ixor_GetTypeBlobs)) PROVIDE_HIDDEN(__ixor_GetTypeBlobs_end = .); }
  .ixor_GetTestList : { PROVIDE_HIDDEN(__ixor_GetTestList_start = .); KEEP(*(.ixor_GetTestList)) PROVIDE_HIDDEN(__ixor_GetTestList_end = .); }
}
INSERT AFTER .data.rel.ro;
