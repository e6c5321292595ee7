/* The floor bench/windows measures nk-bridge.exe's download against: one WinHTTP GET of one
 * address, read with large pieces (1 MiB) straight into a file, then flushed to the disk as the
 * launcher flushes what it installs (the same durability), and nothing else: no hashing, no
 * second thread. It trusts what WinHTTP trusts by default (the system's roots), as the launcher
 * does.
 *
 * usage: nk-bench-winhttp-floor.exe URL OUTPUT_FILE
 * Prints "bytes N" on success; exit 1 with the failing call and its code otherwise. */
#include <windows.h>
#include <winhttp.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#define PIECE (1024 * 1024)

static int failed(const char* what) {
  fprintf(stderr, "%s failed: %lu\n", what, (unsigned long)GetLastError());
  return 1;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: nk-bench-winhttp-floor.exe URL OUTPUT_FILE\n");
    return 2;
  }
  URL_COMPONENTS parts;
  ZeroMemory(&parts, sizeof parts);
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = (DWORD)-1;
  parts.dwUrlPathLength = (DWORD)-1;
  if (!WinHttpCrackUrl(argv[1], 0, 0, &parts)) return failed("WinHttpCrackUrl");
  wchar_t host[256];
  if (parts.dwHostNameLength >= 256) return failed("host name");
  wcsncpy(host, parts.lpszHostName, parts.dwHostNameLength);
  host[parts.dwHostNameLength] = L'\0';

  HINTERNET session = WinHttpOpen(NULL, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return failed("WinHttpOpen");
  HINTERNET connection = WinHttpConnect(session, host, parts.nPort, 0);
  if (!connection) return failed("WinHttpConnect");
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  HINTERNET request = WinHttpOpenRequest(connection, L"GET", parts.lpszUrlPath, NULL, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (!request) return failed("WinHttpOpenRequest");
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return failed("WinHttpSendRequest");
  }
  if (!WinHttpReceiveResponse(request, NULL)) return failed("WinHttpReceiveResponse");
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                      &status, &size, WINHTTP_NO_HEADER_INDEX);
  if (status != 200) {
    fprintf(stderr, "status %lu\n", (unsigned long)status);
    return 1;
  }

  HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (out == INVALID_HANDLE_VALUE) return failed("CreateFileW");
  char* piece = malloc(PIECE);
  if (!piece) return failed("malloc");
  unsigned long long total = 0;
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(request, piece, PIECE, &got)) return failed("WinHttpReadData");
    if (got == 0) break;
    DWORD written = 0;
    if (!WriteFile(out, piece, got, &written, NULL) || written != got) return failed("WriteFile");
    total += got;
  }
  if (!FlushFileBuffers(out)) return failed("FlushFileBuffers");
  CloseHandle(out);
  free(piece);
  WinHttpCloseHandle(request);
  WinHttpCloseHandle(connection);
  WinHttpCloseHandle(session);
  printf("bytes %llu\n", total);
  return 0;
}
