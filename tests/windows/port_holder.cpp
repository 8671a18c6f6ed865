// Another program that uses a COM port, as the tests need one:
//
//   port_holder PORT   opens \\.\PORT for itself (no sharing), prints "held PORT" and keeps the
//                      port open until its standard input ends; exit 0, or 1 when the port
//                      cannot be opened (with the Windows error)
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: port_holder PORT\n");
        return 2;
    }
    const std::string port = argv[1];
    const std::wstring path = L"\\\\.\\" + std::wstring(port.begin(), port.end());
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        std::printf("cannot open %s: Windows error %lu\n", port.c_str(), GetLastError());
        return 1;
    }
    std::printf("held %s\n", port.c_str());
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    CloseHandle(handle);
    return 0;
}
