/*
 * Checks the fake USB environment through the real libserialport:
 *   sp_probe list          prints one line per listed port with its USB details
 *   sp_probe echo NAME     opens /dev/NAME as the application does, writes
 *                          "PING\r\n", waits for input (sp_input_waiting), reads one
 *                          CR LF-terminated line and prints it
 * Exits non-zero, with libserialport's message on stderr, when a call fails.
 */
#include <libserialport.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char *text(const char *s)
{
    return s ? s : "-";
}

static int fail(const char *what)
{
    char *msg = sp_last_error_message();
    fprintf(stderr, "%s failed: %s\n", what, text(msg));
    sp_free_error_message(msg);
    return 1;
}

static int list_ports(void)
{
    struct sp_port **ports;
    if (sp_list_ports(&ports) != SP_OK)
        return fail("sp_list_ports");
    for (int i = 0; ports[i]; i++) {
        struct sp_port *p = ports[i];
        int vid = -1, pid = -1;
        const char *transport = "other";
        if (sp_get_port_transport(p) == SP_TRANSPORT_USB) {
            transport = "usb";
            sp_get_port_usb_vid_pid(p, &vid, &pid);
        }
        printf("name=%s transport=%s vid=%04x pid=%04x serial=%s product=%s manufacturer=%s\n",
               sp_get_port_name(p), transport, vid & 0xffff, pid & 0xffff,
               text(sp_get_port_usb_serial(p)), text(sp_get_port_usb_product(p)),
               text(sp_get_port_usb_manufacturer(p)));
    }
    sp_free_port_list(ports);
    return 0;
}

static int echo_once(const char *name)
{
    char path[256];
    snprintf(path, sizeof path, "/dev/%s", name);
    struct sp_port *port;
    if (sp_get_port_by_name(path, &port) != SP_OK)
        return fail("sp_get_port_by_name");
    if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK)
        return fail("sp_open");
    if (sp_set_baudrate(port, 921600) != SP_OK || sp_set_bits(port, 8) != SP_OK ||
        sp_set_stopbits(port, 1) != SP_OK)
        return fail("sp_set_config");
    if (sp_blocking_write(port, "PING\r\n", 6, 2000) != 6)
        return fail("sp_blocking_write");
    /* The application polls the input buffer before each read; so does the probe. */
    int waiting = 0;
    for (int tries = 0; tries < 500 && (waiting = sp_input_waiting(port)) == 0; tries++)
        usleep(10000);
    if (waiting < 0)
        return fail("sp_input_waiting");
    char line[128];
    size_t got = 0;
    while (got < sizeof line - 1 && !(got >= 2 && line[got - 2] == '\r' && line[got - 1] == '\n')) {
        int n = sp_blocking_read(port, line + got, 1, 5000);
        if (n <= 0)
            return n < 0 ? fail("sp_blocking_read") : (fprintf(stderr, "read timed out\n"), 1);
        got += (size_t)n;
    }
    line[got] = 0;
    line[strcspn(line, "\r\n")] = 0;
    printf("read=%s\n", line);
    sp_close(port);
    sp_free_port(port);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "list") == 0)
        return list_ports();
    if (argc == 3 && strcmp(argv[1], "echo") == 0)
        return echo_once(argv[2]);
    fprintf(stderr, "usage: %s list | echo NAME\n", argv[0]);
    return 2;
}
