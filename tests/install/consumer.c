/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * A client of the installed libnorv_secvid_ca, written in C as most video
 * clients are: opens a session, initialises the VPU, reads the TEE's answer
 * to it, closes the session and prints the status. Built against the installed package only.
 */
#include <stdio.h>

#include <norv_secvid_ca.h>

int main(void)
{
    norv_secvid_context *session = norv_secvid_open_session();
    if (session == NULL) {
        printf("consumer: no session\n");
        return 1;
    }
    int32_t status = -1;
    const int result = norv_secvid_send_command(session, NORV_SECVID_CMD_INIT_VPU_HW, &status);
    norv_secvid_result answer;
    const int answered = norv_secvid_last_result(session, &answer);
    norv_secvid_close_session(session);
    printf("consumer: init-hw result %d status %d\n", result, (int)status);
    return result == 0 && status == 0 && answered == 0 && answer.call == NORV_SECVID_CALL_INVOKE ? 0 : 1;
}
