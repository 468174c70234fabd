// The system calls the Windows filesystem primitives make, as one table: the system's own by
// default, so that a test can put a layer that answers as NTFS does beneath the real primitives.
#pragma once

#include "platform/windows/system.h"

namespace rooted {

// FILE_FULL_DIR_INFORMATION; EaSize holds the reparse tag when the entry is a reparse point.
struct fullDirInformation {
    ULONG NextEntryOffset;
    ULONG FileIndex;
    LARGE_INTEGER CreationTime;
    LARGE_INTEGER LastAccessTime;
    LARGE_INTEGER LastWriteTime;
    LARGE_INTEGER ChangeTime;
    LARGE_INTEGER EndOfFile;
    LARGE_INTEGER AllocationSize;
    ULONG FileAttributes;
    ULONG FileNameLength;
    ULONG EaSize;
    WCHAR FileName[1];
};

// Spelled out here, since the SDK's winternl.h does not declare NtQueryDirectoryFile.
struct ntLayer {
    NTSTATUS(NTAPI* NtCreateFile)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                  PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG) = nullptr;
    NTSTATUS(NTAPI* NtQueryDirectoryFile)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK,
                                          PVOID, ULONG, FILE_INFORMATION_CLASS, BOOLEAN,
                                          PUNICODE_STRING, BOOLEAN) = nullptr;
    BOOL(WINAPI* DeviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD,
                                  LPOVERLAPPED) = nullptr;
    HANDLE(WINAPI* CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                HANDLE) = nullptr;
    BOOL(WINAPI* GetFileInformationByHandleEx)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) = nullptr;
    BOOL(WINAPI* GetFileInformationByHandle)(HANDLE, LPBY_HANDLE_FILE_INFORMATION) = nullptr;
    BOOL(WINAPI* SetFileInformationByHandle)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) = nullptr;
    DWORD(WINAPI* GetFileType)(HANDLE) = nullptr;
    BOOL(WINAPI* ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = nullptr;
    BOOL(WINAPI* WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = nullptr;
    DWORD(WINAPI* GetFinalPathNameByHandleW)(HANDLE, LPWSTR, DWORD, DWORD) = nullptr;
    BOOL(WINAPI* CloseHandle)(HANDLE) = nullptr;
};

// The system's calls, the NT ones and GetFinalPathNameByHandleW looked up by name (null where
// the system has none).
const ntLayer& systemNtLayer();

// The layer in use: the system's unless a test installed another.
const ntLayer& nt();

// For tests: answers every later call from `layer`, which must outlive them.
void installNtLayer(const ntLayer& layer);

}  // namespace rooted
