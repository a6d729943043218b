/* The tiny demo's layout: one section in the file for everything it reads
   (code, constants and the few initialised values), one for the zeroed
   statics, which takes no bytes in the file, and last the import tables,
   which the loader fills: the packer (host/tools/pack_exe.cpp) keeps them
   as they are and packs all before them. No unwind tables, no relocations,
   no runtime's tables. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*)) *(.rdata.*)
    *(.data) *(SORT(.data$*)) *(.data.*)
  }
  .bss BLOCK(__section_alignment__) :
  {
    *(.bss) *(SORT(.bss$*)) *(.bss.*) *(COMMON)
  }
  /* The import tables, in the order the loader reads them; the linker finds
     them by this section's name. */
  .idata BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    . = ALIGN(8);
    KEEP (SORT(*)(.idata$4))
    SORT(*)(.idata$5)
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  /DISCARD/ :
  {
    *(.pdata*) *(.xdata*) *(.reloc) *(.rdata$zzz) *(.comment) *(.debug*) *(.CRT*) *(.tls*)
    *(.ctors) *(.dtors) *(.eh_frame*) *(.gnu*) *(.note*)
  }
}
