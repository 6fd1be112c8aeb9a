// Against the real registry (under Wine: the test prefix's own HKLM).
#include "service/windows/key_store.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <cstring>

namespace orvik {
namespace {

std::wstring current_test_name() {
    const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    return std::wstring(name, name + std::strlen(name));
}

class KeyStore : public ::testing::Test {
protected:
    // One key per test case: CTest may run the cases at the same time.
    KeyStoreLocation where{HKEY_LOCAL_MACHINE, L"SOFTWARE\\OrvikHelperServiceTest\\" + current_test_name(), L"AuthKey"};
    void TearDown() override { (void)store_auth_key(std::nullopt, where); }

    bool key_exists() {
        HKEY k = nullptr;
        if (RegOpenKeyExW(where.root, where.path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
        RegCloseKey(k);
        return true;
    }
};

TEST_F(KeyStore, KeepsTheKeyExactlyAndReplacesIt) {
    ASSERT_TRUE(store_auth_key(std::string("first"), where));
    EXPECT_EQ(read_stored_auth_key(where), "first");
    const std::string odd = "a key with \"quotes\", spaces and \xc3\xa9";
    ASSERT_TRUE(store_auth_key(odd, where));
    EXPECT_EQ(read_stored_auth_key(where), odd);
    ASSERT_TRUE(store_auth_key(std::string(), where));
    EXPECT_EQ(read_stored_auth_key(where), "");  // the empty key is a key
}

TEST_F(KeyStore, EmptyingRemovesItAndIsIdempotent) {
    ASSERT_TRUE(store_auth_key(std::string("00ff"), where));
    ASSERT_TRUE(store_auth_key(std::nullopt, where));
    EXPECT_EQ(read_stored_auth_key(where), std::nullopt);
    EXPECT_FALSE(key_exists());
    EXPECT_TRUE(store_auth_key(std::nullopt, where));
}

TEST_F(KeyStore, MissingStoreOrWrongTypeReadsAsNothing) {
    EXPECT_EQ(read_stored_auth_key(where), std::nullopt);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(where.root, where.path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const DWORD number = 7;
    RegSetValueExW(k, where.value.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(k);
    EXPECT_EQ(read_stored_auth_key(where), std::nullopt);
}

TEST_F(KeyStore, DaclIsProtectedAndAdmitsOnlySystemAndAdministrators) {
    // Created beforehand with the default (inherited) security: storing must replace it.
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(where.root, where.path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
    ASSERT_TRUE(store_auth_key(std::string("00"), where));

    ASSERT_EQ(RegOpenKeyExW(where.root, where.path.c_str(), 0, READ_CONTROL, &k), ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    ASSERT_EQ(GetSecurityInfo(k, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd),
              ERROR_SUCCESS);
    RegCloseKey(k);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 2);
    std::vector<std::wstring> trustees;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(ace->Header.AceFlags & INHERITED_ACE, 0);
        LPWSTR sid = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(&ace->SidStart, &sid));
        trustees.emplace_back(sid);
        LocalFree(sid);
    }
    LocalFree(sd);
    std::sort(trustees.begin(), trustees.end());
    EXPECT_EQ(trustees, (std::vector<std::wstring>{L"S-1-5-18", L"S-1-5-32-544"}));
}

}  // namespace
}  // namespace orvik
