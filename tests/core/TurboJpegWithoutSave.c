/* Has the TurboJPEG entry points up to tjGetErrorStr2, but no tjSaveImage. */
void* tjInitDecompress(void) { return 0; }
void* tjInitCompress(void) { return 0; }
int tjDecompress2(void) { return -1; }
int tjCompress2(void) { return -1; }
int tjDecompressHeader3(void) { return -1; }
int tjDestroy(void) { return 0; }
char* tjGetErrorStr2(void) { return "stub"; }
