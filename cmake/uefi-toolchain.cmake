# Cross toolchain for the firmware images: clang for a Windows-style x86-64 target
# (COFF objects, Microsoft x64 calling convention), linked by lld-link into PE32+ images.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(UEFI_TARGET ON CACHE BOOL "Build the firmware images" FORCE)

find_program(UEFI_CLANGXX NAMES clang++ clang++-14 REQUIRED)
find_program(UEFI_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)

set(CMAKE_CXX_COMPILER ${UEFI_CLANGXX})
set(UEFI_TRIPLE x86_64-unknown-windows)
set(CMAKE_LINKER ${UEFI_LLD_LINK})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_CXX_FLAGS_INIT
    "--target=x86_64-unknown-windows -ffreestanding -fno-exceptions -fno-rtti -mno-red-zone -mno-stack-arg-probe -fno-stack-protector -fshort-wchar -fno-threadsafe-statics -Wall -Wextra")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2")
set(CMAKE_EXECUTABLE_SUFFIX_CXX ".efi")
# lld-link is called directly: the images link nothing but their own objects.
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> /nologo /nodefaultlib /machine:x64 <LINK_FLAGS> <OBJECTS> /out:<TARGET>")
