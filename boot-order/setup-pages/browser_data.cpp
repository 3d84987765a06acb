/*
 * Moves a variable's data between the setup browser and a binary block. Reading fetches the
 * browser's text body, puts the dummy header in front and has the routing protocol convert it;
 * writing runs the conversion the other way and strips the header before handing the body over.
 * Both directions go through BrowserResults, which keeps the located form browser in gSetupPages.
 */
#include "boot-order/setup-pages/browser_data.h"

#include "boot-order/setup-pages/setup_pages_state.h"
#include "boot-order/shared/driver_state.h"
#include "support/format.h"
#include "support/pool.h"
#include "support/protocols.h"
#include "support/strings.h"

constinit SetupPagesState gSetupPages = {};

// Forgets the form browser too, so the next BrowserResults call locates it again. The string-id
// tables are plain pointers and are not freed here.
void SetupPagesReset() { gSetupPages = SetupPagesState{}; }

CHAR16 *BrowserResults(const CHAR16 *Name, CHAR16 *Results) {
  if (!gSetupPages.FormBrowser) gSetupPages.FormBrowser = LocateProtocol<EFI_FORM_BROWSER2_PROTOCOL>();
  EFI_FORM_BROWSER2_PROTOCOL *Browser = gSetupPages.FormBrowser;
  if (!Browser) return nullptr;

  UINTN Size = 0;
  if (Results) {
    EFI_STATUS Status = Browser->BrowserCallback(Browser, &Size, Results, FALSE, &gPlatformVariableGuid, Name);
    return EFI_ERROR(Status) ? nullptr : Results;
  }

  EFI_STATUS Status = Browser->BrowserCallback(Browser, &Size, nullptr, TRUE, &gPlatformVariableGuid, Name);
  // Success with a size of 0 means there is no data; an empty string keeps that apart from null,
  // which means failure.
  if (!EFI_ERROR(Status)) return static_cast<CHAR16 *>(PoolAllocZero(sizeof(CHAR16)));
  if (Status != EFI_BUFFER_TOO_SMALL) return nullptr;
  // One zero character beyond the reported size keeps the body terminated whatever comes back.
  PoolPtr<CHAR16> Body(static_cast<CHAR16 *>(PoolAllocZero(Size + sizeof(CHAR16))));
  if (!Body) return nullptr;
  if (EFI_ERROR(Browser->BrowserCallback(Browser, &Size, Body.Get(), TRUE, &gPlatformVariableGuid, Name))) {
    return nullptr;
  }
  return Body.Release();
}

BOOLEAN BrowserReadBlock(const CHAR16 *Name, UINTN Size, void *Block) {
  PoolPtr<CHAR16> Body(BrowserResults(Name, nullptr));
  if (!Body) return FALSE;
  // The 4 extra bytes are the '&' between header and body and the NUL, two bytes each.
  const UINTN ResponseSize = (StrLength(gDummyConfigHeader) + StrLength(Body.Get())) * sizeof(CHAR16) + 4;
  PoolPtr<CHAR16> Response(static_cast<CHAR16 *>(PoolAlloc(ResponseSize)));
  if (Response) FormatUcs2(Response.Get(), ResponseSize, u"%s&%s", gDummyConfigHeader, Body.Get());
  Body.Reset();
  if (!Response) return FALSE;

  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = gStartUp.HiiConfigRouting;
  if (!Routing) return FALSE;
  const CHAR16 *Progress = nullptr;
  UINTN BlockSize = Size;
  EFI_STATUS Status =
      Routing->ConfigToBlock(Routing, Response.Get(), static_cast<UINT8 *>(Block), &BlockSize, &Progress);
  return EFI_ERROR(Status) ? FALSE : TRUE;
}

BOOLEAN BrowserWriteBlock(const CHAR16 *Name, const void *Block) {
  const UINTN HeaderLength = StrLength(gDummyConfigHeader);
  // The 66 bytes are 33 characters: 16 for "&OFFSET=0&WIDTH=", 16 hexadecimal digits (104 gives
  // 0000000000000068) and the NUL.
  const UINTN RequestSize = HeaderLength * sizeof(CHAR16) + 66;
  PoolPtr<CHAR16> Request(static_cast<CHAR16 *>(PoolAlloc(RequestSize)));
  if (!Request) return FALSE;
  FormatUcs2(Request.Get(), RequestSize, u"%s&OFFSET=0&WIDTH=%016LX", gDummyConfigHeader,
             (UINT64)BROWSER_WRITE_BLOCK_SIZE);

  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = gStartUp.HiiConfigRouting;
  if (!Routing) return FALSE;
  PoolPtr<CHAR16> Config;
  const CHAR16 *Progress = nullptr;
  EFI_STATUS Status = Routing->BlockToConfig(Routing, Request.Get(), static_cast<const UINT8 *>(Block),
                                             BROWSER_WRITE_BLOCK_SIZE, Config.Out(), &Progress);
  Request.Reset();
  if (EFI_ERROR(Status) || !Config) return FALSE;
  // The body follows the header and its '&'; a shorter answer has none.
  if (StrBoundedLength(Config.Get(), HeaderLength + 1) <= HeaderLength) return FALSE;
  // The returned pointer lies inside Config, which is freed on return, so it serves only as a yes
  // or no.
  return BrowserResults(Name, Config.Get() + HeaderLength + 1) ? TRUE : FALSE;
}
