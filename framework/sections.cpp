// Every registration section exists in the image under its name, also while it holds no entry (the
// test list always, the component sections until a component is registered): an empty input section
// keeps its output section, which the platform then finds with a count of zero.
asm(".section .ixor_GetCompIndex,\"a\",@progbits\n\t.p2align 2\n\t.previous\n"
    ".section .ixor_GetCompReg,\"aw\",@progbits\n\t.p2align 2\n\t.previous\n"
    ".section .ixor_GetTestList,\"a\",@progbits\n\t.p2align 2\n\t.previous\n");
