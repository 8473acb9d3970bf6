/* Adds one PEM certificate to the current user's trusted roots, for tools/windows-install-check:
 * under Wine the installed program, which trusts only the system's store, can then query the local
 * billing service. On a real Windows the system asks the user before it adds a root, as it should.
 *
 *   windows-trust-ca.exe CA.pem
 */
#include <windows.h>
#include <wincrypt.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s CA.pem\n", argv[0]);
        return 2;
    }
    FILE* file = fopen(argv[1], "rb");
    if (!file) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    static char pem[65536];
    const size_t length = fread(pem, 1, sizeof pem - 1, file);
    fclose(file);
    pem[length] = '\0';

    static BYTE der[65536];
    DWORD der_length = sizeof der;
    if (!CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, der, &der_length, NULL, NULL)) {
        fprintf(stderr, "%s holds no PEM certificate (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) {
        fprintf(stderr, "cannot open the ROOT store (error %lu)\n", GetLastError());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, der_length,
                                                        CERT_STORE_ADD_REPLACE_EXISTING, NULL);
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        fprintf(stderr, "the certificate was not added (error %lu)\n", error);
        return 1;
    }
    printf("added %s to the current user's trusted roots\n", argv[1]);
    return 0;
}
