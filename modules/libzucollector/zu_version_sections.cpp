// The module's version texts, in two sections that are not loaded (no "a" flag), so that
// tools read them from the file without running the module.
asm(".pushsection ZU_VERSION,\"\",%progbits\n"
    ".ascii \"4.3.4125.0\\n\"\n"
    ".popsection\n"
    ".pushsection ZU_FILE_VERSION,\"\",%progbits\n"
    ".ascii \"4.3.202510070819.0\\n\"\n"
    ".popsection\n");
